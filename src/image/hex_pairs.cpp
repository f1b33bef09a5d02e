// SPDX-License-Identifier: Apache-2.0
#include "image/hex_pairs.h"

#include <array>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define FLASHGATE_HEX_SSE2 1
#endif

namespace flashgate {
namespace {

constexpr std::array<std::int8_t, 256> MakeHexTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& value : table) value = -1;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}
constexpr auto kHexValue = MakeHexTable();

// Two digits at once: kPairValue[first << 8 | second] is the byte they spell, with kBadPair set
// when either is not hexadecimal. 128 KiB of constant data, of which only the rows that begin
// with a hex digit (11 KiB) are ever read.
constexpr std::uint16_t kBadPair = 0x100;
constexpr std::array<std::uint16_t, 65536> MakePairTable() {
  std::array<std::uint16_t, 65536> table{};
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const int high = kHexValue[first];
      const int low = kHexValue[second];
      table[first << 8 | second] = high < 0 || low < 0 ? kBadPair : static_cast<std::uint16_t>(high << 4 | low);
    }
  }
  return table;
}
// const, not constexpr: a compiler whose constant evaluation is too short for 65,536 entries
// builds it when the program starts instead.
const std::array<std::uint16_t, 65536> kPairValue = MakePairTable();

std::uint16_t PairAt(const char* digits) {
  return kPairValue[static_cast<unsigned char>(digits[0]) << 8 | static_cast<unsigned char>(digits[1])];
}

#ifdef FLASHGATE_HEX_SSE2
// Sixteen digits into eight bytes; the last summed of them are added to sum (the others were
// decoded and summed already by the step before, which this one overlaps), and false is given
// when any digit is not hexadecimal. A digit is c - '0' where that is 0-9, and
// (c | 0x20) - 'a' + 10 where that is 10-15 (only A-F and a-f fold onto a-f).
[[gnu::always_inline]] inline bool DecodeSixteen(const char* digits, std::uint8_t* out, unsigned& sum, int summed) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i five = _mm_set1_epi8(5);
  const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // Unsigned x <= n as max(x, n) == n: SSE2 compares bytes as signed only.
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_max_epu8(digit, nine), nine);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_max_epu8(letter, five), five);
  const __m128i value = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                     _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  // Each 16-bit lane holds a pair, its first digit in the low byte: high << 4 | low.
  const __m128i high = _mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4);
  const __m128i low = _mm_srli_epi16(value, 8);
  const __m128i bytes = _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  const __m128i place = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i counted = _mm_and_si128(bytes, _mm_cmpgt_epi8(place, _mm_set1_epi8(static_cast<char>(7 - summed))));
  sum += static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(counted, _mm_setzero_si128())));
  return _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) == 0xFFFF;
}
#endif

}  // namespace

bool IsHexDigit(char c) { return kHexValue[static_cast<unsigned char>(c)] >= 0; }

CDecodedPairs DecodeHexDigitPairs(const char* digits, std::size_t pairs, std::uint8_t* out) {
  CDecodedPairs decoded;
  std::size_t i = 0;
#ifdef FLASHGATE_HEX_SSE2
  bool allHex = true;
  for (; i + 8 <= pairs; i += 8) allHex &= DecodeSixteen(digits + 2 * i, out + i, decoded.sum, 8);
  // What is left of a run of eight pairs or more: the last sixteen digits again, overlapping.
  if (i < pairs && pairs >= 8) {
    allHex &= DecodeSixteen(digits + 2 * (pairs - 8), out + pairs - 8, decoded.sum, static_cast<int>(pairs - i));
    i = pairs;
  }
  decoded.allHex = allHex;
#endif
  unsigned seen = 0;
  for (; i < pairs; ++i) {
    const unsigned value = PairAt(digits + 2 * i);
    seen |= value;  // kBadPair once any digit was not hexadecimal
    decoded.sum += value & 0xFF;
    out[i] = static_cast<std::uint8_t>(value);
  }
  decoded.allHex = decoded.allHex && (seen & kBadPair) == 0;
  return decoded;
}

}  // namespace flashgate
