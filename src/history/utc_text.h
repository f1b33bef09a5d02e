// SPDX-License-Identifier: Apache-2.0
// Times as the history writes them: UTC, to the millisecond, "2026-12-17T03:04:05.678Z".
#pragma once

#include <chrono>
#include <string>

namespace flashgate {

std::string UtcText(std::chrono::system_clock::time_point time);

}  // namespace flashgate
