// SPDX-License-Identifier: Apache-2.0
#include "cli/terminal_style.h"

#include <cstdlib>
#include <string_view>

#include "platform/terminal.h"

namespace flashgate::cli {
namespace {

// Decides whether stderr can take a redrawn line, and how large its terminal is. Each size comes
// from the platform's window size when that is above zero, then from an environment variable, then
// from a fixed default.
bool SetAndNotEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::size_t SizeFromEnvironment(const char* name, std::size_t fallback) {
  if (const char* text = std::getenv(name)) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 9999: "120" passes, while "120x", "0" and "10000"
    // give the fallback.
    if (end != text && *end == '\0' && value > 0 && value < 10000) return static_cast<std::size_t>(value);
  }
  return fallback;
}

}  // namespace

std::size_t TerminalColumns() {
  if (const auto size = platform::StderrTerminalSize(); size && size->columns > 0) return size->columns;
  return SizeFromEnvironment("COLUMNS", 80);
}

std::size_t TerminalRows() {
  if (const auto size = platform::StderrTerminalSize(); size && size->rows > 0) return size->rows;
  return SizeFromEnvironment("LINES", 24);
}

bool DrawsLive() {
  return platform::StderrIsTerminal() && !SetAndNotEmpty("NO_COLOR") && platform::StderrTakesEscapeCodes();
}

}  // namespace flashgate::cli
