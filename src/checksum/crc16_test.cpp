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

TEST(Crc16, ByteTableMatchesTheNibbleForm) {
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  for (const std::uint32_t count : {1u, 2u, 7u, 8u, 9u, 15u, 17u, 255u, 4096u}) {  // every tail of the 8-byte steps
    EXPECT_EQ(Crc16(data.data(), count), Crc16Nibbles(data.data(), count)) << count;
  }
  EXPECT_EQ(Crc16(data.data() + 10, 20, Crc16(data.data(), 10)), Crc16(data.data(), 30));
}

}  // namespace
}  // namespace flashgate
