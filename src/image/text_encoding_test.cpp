// SPDX-License-Identifier: Apache-2.0
#include "image/text_encoding.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

TEST(TextEncoding, WhatAnErrorShowsOfAText) {
  struct Case {
    std::string_view text;
    const char* shown;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"\xEF\xBB\xBF" "127.0.0.1", "U+FEFF127.0.0.1"},
      {"SN\xC2\xA0" "1", "SNU+00A01"},          // a no-break space looks like a space
      {"SN\xE2\x80\x8B" "1", "SNU+200B1"},      // a zero-width space looks like nothing
      {"tab\there", "tabU+0009here"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},  // printable text stays as it is
      {"\xFF\xFE" "1", "\\xFF\\xFE1"},
      {"\xC0\xAF", "\\xC0\\xAF"},               // an overlong form is no character
  };
  for (const Case& c : cases) EXPECT_EQ(Visible(c.text), c.shown) << c.shown;
}

TEST(TextEncoding, AMarkIsSkippedAndUtf16IsKnown) {
  EXPECT_EQ(WithoutUtf8Bom("\xEF\xBB\xBF" "127.0.0.1\n"), "127.0.0.1\n");
  EXPECT_EQ(WithoutUtf8Bom("127.0.0.1\n"), "127.0.0.1\n");
  using namespace std::string_view_literals;
  EXPECT_TRUE(LooksLikeUtf16("\xFF\xFE" "1\0" "2\0"sv));
  EXPECT_TRUE(LooksLikeUtf16("1\0" "2\0" "7\0" ".\0" "0\0"sv));  // no mark, but a zero beside every character
  EXPECT_FALSE(LooksLikeUtf16("127.0.0.1\n"));
  EXPECT_FALSE(LooksLikeUtf16("\xEF\xBB\xBF" "127.0.0.1\n"));
}

}  // namespace
}  // namespace flashgate
