// SPDX-License-Identifier: Apache-2.0
// SHA-256, for naming a firmware file in the run history: which bytes were flashed, whatever the
// file is called. Computed by the system's crypto provider (platform/sha256_digest).
#pragma once

#include <string>
#include <string_view>

namespace flashgate {

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace flashgate
