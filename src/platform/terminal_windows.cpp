// SPDX-License-Identifier: Apache-2.0
#include "platform/terminal.h"

#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Reaches stderr through the Win32 console calls, which fail when it is redirected to a file or
// pipe; that failure is how a non-terminal is told apart. Writing goes through WriteFile, which
// accepts consoles, files and pipes alike.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace flashgate::platform {
namespace {

HANDLE Stderr() { return ::GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace

bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(Stderr(), &mode) != 0;
}

std::optional<CTerminalSize> StderrTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(Stderr(), &info)) return std::nullopt;
  // The window's edges are inclusive: Left 0 and Right 119 make 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return std::nullopt;
  return CTerminalSize{static_cast<std::size_t>(columns), static_cast<std::size_t>(rows)};
}

bool StderrTakesEscapeCodes() {
  // Worked out at the first call and kept, so the console's mode is changed at most once and later
  // calls cost nothing.
  static const bool enabled = [] {
    DWORD mode = 0;
    if (!::GetConsoleMode(Stderr(), &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return ::SetConsoleMode(Stderr(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }();
  return enabled;
}

bool WriteStderr(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so the data goes in pieces: 150000 bytes are asked for as
    // 65536, 65536 and 18928 when each is written whole.
    const DWORD ask = static_cast<DWORD>(size - done > 65536 ? 65536 : size - done);
    if (!::WriteFile(Stderr(), data + done, ask, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace flashgate::platform
