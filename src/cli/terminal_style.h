// SPDX-License-Identifier: Apache-2.0
// How the command line may draw on stderr: a live line redrawn in place, or plain lines only.
// A live line needs a terminal that understands cursor codes (TERM set and not "dumb"; on
// Windows a console that takes escape codes) and a user who has not asked for plain output
// (NO_COLOR, https://no-color.org: set and not empty).
#pragma once

#include <cstddef>

namespace flashgate::cli {

// Whether stderr takes a live line under the current environment: "\r", erase-line and
// cursor-up codes may be written to it.
bool DrawsLive();
// The width of the terminal: its window size, else COLUMNS, else 80.
std::size_t TerminalColumns();
// Its height: its window size, else LINES, else 24.
std::size_t TerminalRows();

}  // namespace flashgate::cli
