// SPDX-License-Identifier: Apache-2.0
#include "checksum/crc16.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define FLASHGATE_CRC16_CLMUL 1
#include <immintrin.h>
#endif

namespace flashgate {
namespace {

constexpr std::uint16_t kNibbleTable[16] = {
    0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
    0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF,
};

constexpr std::uint16_t NibbleStep(std::uint16_t crc, std::uint8_t b) {
  const std::uint16_t t =
      static_cast<std::uint16_t>(kNibbleTable[((crc >> 12) ^ (b >> 4)) & 0xF] ^ (crc << 4));
  return static_cast<std::uint16_t>(kNibbleTable[((t >> 12) ^ b) & 0xF] ^ (t << 4));
}

// The CRC of a byte b from a zero start, built from the four-bit steps: one lookup per byte
// gives the same result as two nibble lookups, which matters over the 5 MiB image.
constexpr std::array<std::uint16_t, 256> MakeByteTable() {
  std::array<std::uint16_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = NibbleStep(0, static_cast<std::uint8_t>(b));
  return table;
}
constexpr auto kByteTable = MakeByteTable();
static_assert(kByteTable[1] == 0x1021);

// Slicing by eight: kSlices[k][b] is the CRC contribution of byte b followed by k zero bytes, so
// eight bytes fold into the CRC with eight independent lookups (4 KiB of tables, in cache).
constexpr int kSliceCount = 8;
constexpr std::array<std::array<std::uint16_t, 256>, kSliceCount> MakeSlices() {
  std::array<std::array<std::uint16_t, 256>, kSliceCount> slices{};
  slices[0] = kByteTable;
  for (int k = 1; k < kSliceCount; ++k) {
    for (int b = 0; b < 256; ++b) {
      const std::uint16_t previous = slices[k - 1][b];
      slices[k][b] = static_cast<std::uint16_t>((previous << 8) ^ kByteTable[previous >> 8]);
    }
  }
  return slices;
}
constexpr auto kSlices = MakeSlices();

std::uint16_t Crc16Sliced(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc) {
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // The CRC so far meets the first two bytes; the other six only shift through.
    const std::uint8_t b0 = static_cast<std::uint8_t>((crc >> 8) ^ data[i]);
    const std::uint8_t b1 = static_cast<std::uint8_t>((crc & 0xFF) ^ data[i + 1]);
    crc = static_cast<std::uint16_t>(kSlices[7][b0] ^ kSlices[6][b1] ^ kSlices[5][data[i + 2]] ^
                                     kSlices[4][data[i + 3]] ^ kSlices[3][data[i + 4]] ^ kSlices[2][data[i + 5]] ^
                                     kSlices[1][data[i + 6]] ^ kSlices[0][data[i + 7]]);
  }
  for (; i < count; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kByteTable[(crc >> 8) ^ data[i]]);
  }
  return crc;
}

#if defined(FLASHGATE_CRC16_CLMUL)
// x^n modulo the polynomial: what a bit n places above the CRC's register adds to it.
constexpr std::uint64_t XPowerModulo(int n) {
  std::uint32_t value = 1;
  for (int i = 0; i < n; ++i) value = ((value << 1) ^ ((value & 0x8000) != 0 ? 0x1021 : 0)) & 0xFFFF;
  return value;
}

// Sixteen bytes at a time by carry-less multiplication, for a frame's 200-odd bytes on the way
// to each request and for the image's megabytes. The bytes so far, read as a polynomial of
// degree below 128 (first byte highest) and moved up 128 places for the next sixteen, are
// congruent modulo the CRC's polynomial to their upper half times x^192 and their lower half
// times x^128, both taken modulo it: two products of under 80 bits, added to the next sixteen.
// The register's sixteen bytes that are left then go through the byte table from zero, which
// also gives them the CRC's final x^16; the tail follows them.
#define FLASHGATE_FOLDING __attribute__((target("pclmul,ssse3")))

FLASHGATE_FOLDING __m128i Reversed(__m128i bytes) {
  return _mm_shuffle_epi8(bytes, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

FLASHGATE_FOLDING __m128i FirstByteHighest(const std::uint8_t* bytes) {
  return Reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

FLASHGATE_FOLDING std::uint16_t Crc16Folded(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc) {
  const __m128i moveUp = _mm_set_epi64x(static_cast<std::int64_t>(XPowerModulo(192)), static_cast<std::int64_t>(XPowerModulo(128)));
  // A CRC carried in from earlier bytes is the same as those bytes added to the first two.
  __m128i folded = _mm_xor_si128(FirstByteHighest(data), _mm_set_epi64x(static_cast<std::int64_t>(std::uint64_t{crc} << 48), 0));
  std::uint32_t i = 16;
  for (; i + 16 <= count; i += 16) {
    const __m128i upper = _mm_clmulepi64_si128(folded, moveUp, 0x11);
    const __m128i lower = _mm_clmulepi64_si128(folded, moveUp, 0x00);
    folded = _mm_xor_si128(FirstByteHighest(data + i), _mm_xor_si128(upper, lower));
  }
  std::uint8_t left[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(left), Reversed(folded));
  return Crc16Sliced(data + i, count - i, Crc16Sliced(left, sizeof left, 0));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
}
#endif

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc) {
#if defined(FLASHGATE_CRC16_CLMUL)
  // Below two blocks, folding saves less than the register's own trip through the table.
  if (count >= 32 && CanFold()) return Crc16Folded(data, count, crc);
#endif
  return Crc16Sliced(data, count, crc);
}

std::uint16_t Crc16Nibbles(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc) {
  for (std::uint32_t i = 0; i < count; ++i) crc = NibbleStep(crc, data[i]);
  return crc;
}

}  // namespace flashgate
