// SPDX-License-Identifier: Apache-2.0
#include "history/unit_pool.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

TEST(UnitPool, ValuesAreReadAsPeopleWriteThem) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;
    EPoolKind kind;
  } cases[] = {
      {"1000", 1000, EPoolKind::Number},
      {"02:00:00:00:00:2a", 0x02000000002Aull, EPoolKind::Mac},
      {"02-00-00-00-00-2A", 0x02000000002Aull, EPoolKind::Mac},
      {"02:00:00:00:00", std::nullopt, EPoolKind::Mac},
      {"02:00:00:00:00:00:00", std::nullopt, EPoolKind::Mac},
      {"2:00:00:00:00:00", std::nullopt, EPoolKind::Mac},
      {"02:00:00:00:00:", std::nullopt, EPoolKind::Mac},
      {"-1", std::nullopt, EPoolKind::Mac},
      {"12a", std::nullopt, EPoolKind::Number},
      {"", std::nullopt, EPoolKind::Number},
  };
  for (const auto& c : cases) {
    EPoolKind kind = EPoolKind::Number;
    std::string error;
    EXPECT_EQ(ParseValue(c.text, kind, error), c.value) << c.text;
    if (c.value) {
      EXPECT_EQ(kind, c.kind) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
  EXPECT_EQ(ShowValue(EPoolKind::Mac, 0x02000000002Aull), "02:00:00:00:00:2a");
  EXPECT_EQ(ShowValue(EPoolKind::Number, 42), "42");
}

TEST(UnitPool, AMacPoolHoldsNoMulticastAddress) {
  const struct {
    std::uint64_t first;
    std::uint64_t last;
    bool good;
  } cases[] = {
      {0x020000000000ull, 0x0200000000FFull, true},
      {0x020000000000ull, 0x02FFFFFFFFFFull, true},
      {0x010000000000ull, 0x0100000000FFull, false},  // group addresses
      {0x02FFFFFFFF00ull, 0x030000000000ull, false},  // runs into 03:...
      {0x02FFFFFFFF00ull, 0x040000000000ull, false},  // over 03:... to 04:...
      {0x0200000000FFull, 0x020000000000ull, false},  // backwards
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckPoolRange(EPoolKind::Mac, c.first, c.last, error), c.good) << std::hex << c.first << " " << error;
  }
  std::string error;
  EXPECT_TRUE(CheckPoolRange(EPoolKind::Number, 0, kLargestPoolValue, error));
  EXPECT_FALSE(CheckPoolRange(EPoolKind::Number, 0, kLargestPoolValue + 1, error));
}

TEST(UnitPool, AUnitIsItsProductAndSerialWhateverTheirCaseAndBlanks) {
  EXPECT_EQ(UnitKey("KT84LINK", " SN-0042\t"), UnitKey("kt84link", "sn-0042"));
  EXPECT_NE(UnitKey("KT84LINK", "SN-0042"), UnitKey("KT99", "SN-0042"));
  EXPECT_NE(UnitKey("", "SN-1"), UnitKey("", "SN-10"));
  EXPECT_EQ(TrimmedUnit("  SN 1 "), "SN 1");
}

}  // namespace
}  // namespace flashgate
