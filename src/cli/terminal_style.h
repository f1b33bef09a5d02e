// How the command line may draw on a stream: a live line redrawn in place, or plain lines only.
// A live line needs a terminal that understands cursor codes (TERM set and not "dumb") and a
// user who has not asked for plain output (NO_COLOR, https://no-color.org: set and not empty).
#pragma once

#include <cstddef>

namespace flashgate::cli {

struct CTerminalStyle {
  bool live = false;        // "\r" and erase-line codes may be written
  std::size_t columns = 80;  // the terminal's width, read again on every draw
};

// The style of fd (normally stderr) under the current environment.
CTerminalStyle TerminalStyleOf(int fd);
// The width of the terminal on fd: its window size, else COLUMNS, else 80.
std::size_t TerminalColumns(int fd);

}  // namespace flashgate::cli
