// SPDX-License-Identifier: Apache-2.0
#include "checksum/crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flashgate {
namespace {

TEST(Crc16, CheckValueAndTable) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), 9), 0x31C3);
  const std::uint8_t one = 0x01;
  EXPECT_EQ(Crc16(&one, 1), 0x1021);
  EXPECT_EQ(Crc16(nullptr, 0), 0x0000);
}

// Every length up to a few hundred bytes (all tails of the 8- and 16-byte steps, below and
// above the length where the folding starts), from an odd address and with a CRC carried in.
TEST(Crc16, EveryWayMatchesTheNibbleForm) {
  std::vector<std::uint8_t> data(4097);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  const std::uint8_t* odd = data.data() + 1;
  for (std::uint32_t count = 0; count <= 300; ++count) {
    ASSERT_EQ(Crc16(odd, count), Crc16Nibbles(odd, count)) << count;
    ASSERT_EQ(Crc16(odd, count, 0xB38F), Crc16Nibbles(odd, count, 0xB38F)) << count;
  }
  EXPECT_EQ(Crc16(odd, 4096, 0xFFFF), Crc16Nibbles(odd, 4096, 0xFFFF));
  EXPECT_EQ(Crc16(data.data() + 10, 200, Crc16(data.data(), 10)), Crc16(data.data(), 210));
}

}  // namespace
}  // namespace flashgate
