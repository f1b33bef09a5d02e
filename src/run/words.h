// SPDX-License-Identifier: Apache-2.0
// The language a sentence is built in. Code that builds sentences a person reads takes a CWords:
// the window passes its own, which looks each text up in its translation; the log, the command
// line, the JSON and the history take kEnglish, so nothing recorded depends on who showed it.
// lupdate reads `words.Text("Context", "English")` as a text to translate, and
// FG_WORD("Context", "English") as one marked where it is written and translated where it is
// shown (`words.Word("Context", text)`). A translated text is a fmt format with the same
// placeholders as its English, so callers fill it with fmt::runtime.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#define FG_WORD(context, text) text

namespace flashgate {

struct CWords {
  using FTranslate = std::string (*)(const char* context, const char* english);
  FTranslate translate = nullptr;

  std::string Text(const char* context, const char* english) const {
    return translate ? translate(context, english) : std::string(english);
  }
  // english: a text marked with FG_WORD; one that is not marked stays as it is.
  std::string Word(const char* context, const std::string& english) const {
    return translate && !english.empty() ? translate(context, english.c_str()) : english;
  }
};

inline constexpr CWords kEnglish{};

// A text from CWords::Text filled in: its placeholders are the English text's.
template <typename... Args>
std::string Fill(const std::string& format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

}  // namespace flashgate
