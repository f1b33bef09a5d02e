// SPDX-License-Identifier: Apache-2.0
// Text as editors save it: a UTF-8 byte-order mark at the start (Notepad and many exports write
// one) is no part of the text, and a UTF-16 file is told apart from garbage so that it can be
// refused by name. Whatever of a text an error shows has its invisible characters spelled out
// ("U+FEFF"), so a refusal never quotes something that looks right.
#pragma once

#include <string>
#include <string_view>

namespace flashgate {

// The text without a leading UTF-8 byte-order mark.
std::string_view WithoutUtf8Bom(std::string_view text);
// A UTF-16 byte-order mark, or the zero bytes of UTF-16 ASCII in the first line.
bool LooksLikeUtf16(std::string_view text);
inline constexpr const char* kUtf16Refusal = "UTF-16 text: save it as UTF-8";
// Whether text is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);
// text with control characters, invisible and format characters (U+FEFF, U+200B, U+00A0, ...)
// as U+XXXX and bytes that are not UTF-8 as \xNN; printable text stays as it is.
std::string Visible(std::string_view text);

}  // namespace flashgate
