// SPDX-License-Identifier: Apache-2.0
// How the command line may draw on a stream: a live line redrawn in place, or plain lines only.
// A live line needs a terminal that understands cursor codes (TERM set and not "dumb") and a
// user who has not asked for plain output (NO_COLOR, https://no-color.org: set and not empty).
#pragma once

#include <cstddef>

namespace flashgate::cli {

// Whether fd (normally stderr) takes a live line under the current environment: "\r", erase-line
// and cursor-up codes may be written to it.
bool DrawsLive(int fd);
// The width of the terminal on fd: its window size, else COLUMNS, else 80.
std::size_t TerminalColumns(int fd);
// Its height: its window size, else LINES, else 24.
std::size_t TerminalRows(int fd);

}  // namespace flashgate::cli
