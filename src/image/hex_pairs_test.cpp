// SPDX-License-Identifier: Apache-2.0
#include "image/hex_pairs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace flashgate {
namespace {

int Reference(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every length, so that the sixteen-digit steps and the pairs left over both run, in both cases.
TEST(HexPairs, DecodeAndSumLikeTheDigitsSay) {
  std::mt19937 random(9);
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t pairs = 0; pairs <= 40; ++pairs) {
    std::string text(2 * pairs, '0');
    for (char& c : text) c = digits[random() % digits.size()];
    std::vector<std::uint8_t> out(pairs + 1, 0xEE);
    const CDecodedPairs decoded = DecodeHexDigitPairs(text.data(), pairs, out.data());
    unsigned sum = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
      const auto expected = static_cast<std::uint8_t>(Reference(text[2 * i]) << 4 | Reference(text[2 * i + 1]));
      ASSERT_EQ(out[i], expected) << text << " pair " << i;
      sum += expected;
    }
    EXPECT_TRUE(decoded.allHex) << text;
    EXPECT_EQ(decoded.sum, sum) << text;
    EXPECT_EQ(out[pairs], 0xEE) << "nothing written past the pairs";
  }
}

// Any of the 256 byte values at any place of a 20-pair run: refused exactly when it is not a
// hex digit.
TEST(HexPairs, EveryCharacterThatIsNoHexDigitIsSeenAnywhere) {
  for (std::size_t at = 0; at < 40; ++at) {
    for (int value = 0; value < 256; ++value) {
      std::string text(40, '7');
      text[at] = static_cast<char>(value);
      std::uint8_t out[20];
      const bool hex = Reference(text[at]) >= 0;
      ASSERT_EQ(DecodeHexDigitPairs(text.data(), 20, out).allHex, hex) << "byte " << value << " at " << at;
      ASSERT_EQ(IsHexDigit(text[at]), hex);
    }
  }
}

}  // namespace
}  // namespace flashgate
