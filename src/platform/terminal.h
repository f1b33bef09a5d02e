// SPDX-License-Identifier: Apache-2.0
// Standard error as a terminal, where the command line draws its progress: whether it is one,
// its size, whether it takes cursor and erase codes, and writing to it. On Windows a console
// takes them once ENABLE_VIRTUAL_TERMINAL_PROCESSING is on; where that fails, plain lines.
#pragma once

#include <cstddef>
#include <optional>

namespace flashgate::platform {

struct CTerminalSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
};

bool StderrIsTerminal();
// The terminal's window size; empty when the system does not say.
std::optional<CTerminalSize> StderrTerminalSize();
// Whether "\r", erase-line and cursor-up codes may be written to it: on POSIX when TERM is set
// and not "dumb"; on Windows when the console's escape-code processing could be turned on.
bool StderrTakesEscapeCodes();
// Writes all of it; false when stderr is closed or refuses.
bool WriteStderr(const char* data, std::size_t size);

}  // namespace flashgate::platform
