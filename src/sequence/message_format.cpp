// SPDX-License-Identifier: Apache-2.0
#include "sequence/message_format.h"

#include <vector>

namespace flashgate {

// Walks the format once, copying plain characters and replacing inserts and line breaks; inserted
// numbers are not scanned again.
std::string FormatMessage(std::string_view format, std::initializer_list<std::int32_t> arguments) {
  const std::vector<std::int32_t> values(arguments);
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '\n') {
      out += kLogLineBreak;
      continue;
    }
    // "%N!d!" with a one-digit N that names an argument.
    if (c == '%' && i + 4 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9' &&
        format.substr(i + 2, 3) == "!d!") {
      const std::size_t index = static_cast<std::size_t>(format[i + 1] - '1');
      // An insert without an argument falls through, so its % is copied like any character.
      if (index < values.size()) {
        out += std::to_string(values[index]);
        // The loop's ++i adds the fifth step past "%1!d!".
        i += 4;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace flashgate
