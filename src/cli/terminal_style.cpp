// SPDX-License-Identifier: Apache-2.0
#include "cli/terminal_style.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace flashgate::cli {
namespace {

bool SetAndNotEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool TerminalUnderstandsCursorCodes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::size_t SizeFromEnvironment(const char* name, std::size_t fallback) {
  if (const char* text = std::getenv(name)) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && value > 0 && value < 10000) return static_cast<std::size_t>(value);
  }
  return fallback;
}

}  // namespace

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return SizeFromEnvironment("COLUMNS", 80);
}

std::size_t TerminalRows(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return SizeFromEnvironment("LINES", 24);
}

bool DrawsLive(int fd) {
  return ::isatty(fd) == 1 && TerminalUnderstandsCursorCodes() && !SetAndNotEmpty("NO_COLOR");
}

}  // namespace flashgate::cli
