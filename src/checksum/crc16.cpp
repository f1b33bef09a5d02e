// SPDX-License-Identifier: Apache-2.0
#include "checksum/crc16.h"

#include <array>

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
// eight bytes fold into the CRC with eight independent lookups (8 KiB of tables, in cache).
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

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc) {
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

std::uint16_t Crc16Nibbles(const std::uint8_t* data, std::uint32_t count, std::uint16_t crc) {
  for (std::uint32_t i = 0; i < count; ++i) crc = NibbleStep(crc, data[i]);
  return crc;
}

}  // namespace flashgate
