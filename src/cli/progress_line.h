// SPDX-License-Identifier: Apache-2.0
// The live progress line: phase, bar, percentage and what else fits the terminal's width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace flashgate::cli {

// fraction in [0, 1]; extras in the order they are dropped last to first when space runs out
// ("12.0 KiB / 48.0 KiB", "20.1 KiB/s", "2 s left"). The result has no control codes and is
// shorter than columns, so writing it never wraps the line.
std::string FitProgressLine(const std::string& phase, double fraction, const std::vector<std::string>& extras,
                            std::size_t columns);

}  // namespace flashgate::cli
