// SPDX-License-Identifier: Apache-2.0
#include "image/text_encoding.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace flashgate {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Characters that print as nothing, or as a blank a reader takes for a space.
bool Invisible(std::uint32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xA0 || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c == 0x3000;
}

// The code point of the UTF-8 sequence at text[i] and its length; 0 for bytes that are no
// well-formed sequence.
std::size_t Decode(std::string_view text, std::size_t i, std::uint32_t& c) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = c << 6 | (byte(i + k) & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string_view WithoutUtf8Bom(std::string_view text) {
  return text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text;
}

bool LooksLikeUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  // Without a mark: ASCII in UTF-16 has a zero byte beside every character.
  const std::string_view start = text.substr(0, std::min<std::size_t>(text.size(), 64));
  return start.size() >= 4 && std::count(start.begin(), start.end(), '\0') * 3 >= static_cast<long>(start.size());
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::uint32_t c = 0;
    const std::size_t length = Decode(text, i, c);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII, most of any text, as it is: a long table need not be decoded byte by byte.
    const std::size_t plain = i;
    while (i < text.size() && text[i] >= 0x20 && text[i] < 0x7F) ++i;
    if (i > plain) {
      shown.append(text.substr(plain, i - plain));
      continue;
    }
    std::uint32_t c = 0;
    const std::size_t length = Decode(text, i, c);
    if (length == 0) {
      shown += fmt::format("\\x{:02X}", static_cast<std::uint8_t>(text[i]));
      ++i;
      continue;
    }
    if (Invisible(c)) {
      shown += fmt::format("U+{:04X}", c);
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

}  // namespace flashgate
