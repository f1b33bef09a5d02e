// SPDX-License-Identifier: Apache-2.0
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace flashgate::platform {

// Queries the terminal behind stderr by its descriptor and writes to it directly, without stdio's
// buffering.
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<CTerminalSize> StderrTerminalSize() {
  winsize size{};
  // A terminal that does not know its width can report 0 columns, which is treated as no answer.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return CTerminalSize{size.ws_col, size.ws_row};
}

bool StderrTakesEscapeCodes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

bool WriteStderr(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::write(STDERR_FILENO, data + done, size - done);
    // A signal that came before any byte was written is no failure; a short write only moves done
    // on, and the loop sends the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace flashgate::platform
