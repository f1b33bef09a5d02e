// SPDX-License-Identifier: Apache-2.0
#include "station/unit_data_description.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UnitDataDescription, AGoodDescriptionIsReadWhole) {
  std::string error;
  const auto description = ParseUnitDataDescription(R"({"fields": [
      {"name": "mac", "address": "0x9D07F000", "format": "mac", "pool": "mac", "count": 4},
      {"name": "number", "address": "0x9d07f010", "format": "u32be", "pool": "number"},
      {"name": "serial", "address": "0x9D07F020", "format": "text:16", "from": "unit"}]})",
                                      error);
  // The parser's own reason is printed on failure, and ASSERT stops here because the lines below
  // dereference the result.
  ASSERT_TRUE(description) << error;
  ASSERT_EQ(description->fields.size(), 3u);
  // The count is how many values are taken from the pool, not how many are written: a block of
  // four MACs still makes a field of 6 bytes, the first MAC alone.
  EXPECT_EQ(description->fields[0].count, 4u);
  EXPECT_EQ(description->fields[0].Size(), 6u);
  EXPECT_EQ(description->fields[1].address, 0x9D07F010u);
  EXPECT_EQ(description->fields[1].Size(), 4u);
  // FromUnit goes by an empty pool name, so "from": "unit" has to leave the pool unset.
  EXPECT_TRUE(description->fields[2].FromUnit());
  // The size is the N of text:16 and not the length of a serial, because a shorter serial is
  // padded to fill the field.
  EXPECT_EQ(description->fields[2].Size(), 16u);
  // One form whatever the spacing, the key order or the address's case: two descriptions compare.
  const auto same = ParseUnitDataDescription(R"({"fields":[{"pool":"mac","count":4,"format":"mac","address":"0x9d07f000","name":"mac"},
      {"name":"number","address":"0x9D07F010","format":"u32be","pool":"number"},
      {"from":"unit","name":"serial","address":"0x9D07F020","format":"text:16"}]})",
                                      error);
  ASSERT_TRUE(same) << error;
  EXPECT_EQ(same->canonical, description->canonical);
}

TEST(UnitDataDescription, WhatIsNotADescriptionIsRefusedWithItsPlace) {
  // Each case has one thing wrong and a fragment of the words expected for it, so the rest of a
  // message can change freely. Fields are counted from 1, with the name in parentheses once it is
  // known. The case with both an empty list and the key "more" expects the words about the
  // description's shape, so that check has to come before the one for an empty list. The address
  // 0x19D000000 needs 33 bits and is refused for not fitting in 32.
  const struct {
    const char* text;
    const char* words;
  } cases[] = {
      {"not json", "not JSON"},
      {R"({"fields": []})", "with one field or more"},
      {R"({"fields": [], "more": 1})", "a description is {\"fields\": [...]}"},
      {R"({"fields": [{"name": "a", "name": "b", "address": "0x9D000000", "format": "mac", "pool": "p"}]})",
       "key \"name\" is given twice"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "mac", "pool": "p", "colour": 1}]})",
       "field 1 (a), \"colour\": not a key of a field"},
      {R"({"fields": [{"address": "0x9D000000", "format": "mac", "pool": "p"}]})", "field 1, \"name\": missing"},
      {R"({"fields": [{"name": "a b", "address": "0x9D000000", "format": "mac", "pool": "p"}]})", "field 1 (a b), \"name\""},
      {R"({"fields": [{"name": "a", "address": "9D000000", "format": "mac", "pool": "p"}]})",
       "field 1 (a), \"address\": an address is a hexadecimal text"},
      {R"({"fields": [{"name": "a", "address": "0x19D000000", "format": "mac", "pool": "p"}]})", "\"address\""},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "u16le", "pool": "p"}]})", "\"format\": not a format"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "text:0", "from": "unit"}]})", "\"format\""},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "mac"}]})", "one of the two"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "mac", "pool": "p", "from": "unit"}]})",
       "one of the two"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "text:8", "from": "station"}]})",
       "\"from\" is \"unit\""},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "u32le", "from": "unit"}]})",
       "the unit's serial goes into a text:N field"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "mac", "pool": "p", "count": 0}]})",
       "\"count\" is a number"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "mac", "pool": "p"},
                      {"name": "a", "address": "0x9D000010", "format": "mac", "pool": "q"}]})",
       "field 2 (a), \"name\": another field has this name"},
      {R"({"fields": [{"name": "a", "address": "0x9D000000", "format": "mac", "pool": "p"},
                      {"name": "b", "address": "0x9D000010", "format": "u32le", "pool": "p"}]})",
       "field 2 (b), \"pool\": another field takes from pool p"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so that words left by an earlier refusal cannot satisfy this
    // one.
    std::string error;
    EXPECT_FALSE(ParseUnitDataDescription(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.words), std::string::npos) << c.text << "\n" << error;
  }
}

TEST(UnitDataDescription, ValuesAreWrittenInTheirFormatOrRefused) {
  // The pool stays empty even for fields that are given pool values, so these cases turn on the
  // format and the text size; the name matters only for the words of a refusal.
  const auto field = [](EFieldFormat format, std::size_t textSize = 0) {
    CUnitField f;
    f.name = "f";
    f.format = format;
    f.textSize = textSize;
    return f;
  };
  // 1000 is 0x3E8, so it is E8 03 00 00 in u32le and the reverse in u32be. The two refused rows
  // are just past their limits: 0x100000000 is one more than 32 bits hold, and 1000 has four
  // digits for a text of three.
  const struct {
    CUnitField field;
    std::uint64_t value;
    Bytes bytes;  // empty: refused
  } cases[] = {
      {field(EFieldFormat::Mac), 0x0200000000FEull, {0x02, 0x00, 0x00, 0x00, 0x00, 0xFE}},
      {field(EFieldFormat::U32Le), 1000, {0xE8, 0x03, 0x00, 0x00}},
      {field(EFieldFormat::U32Be), 1000, {0x00, 0x00, 0x03, 0xE8}},
      {field(EFieldFormat::U32Le), 0x100000000ull, {}},
      {field(EFieldFormat::U64Le), 0x0102030405060708ull, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {field(EFieldFormat::Text, 4), 1234, {'1', '2', '3', '4'}},
      {field(EFieldFormat::Text, 6), 42, {'4', '2', 0, 0, 0, 0}},
      {field(EFieldFormat::Text, 3), 1000, {}},
  };
  for (const auto& c : cases) {
    Bytes bytes;
    std::string error;
    // An empty list of bytes stands for a refusal, which is unambiguous because a text of zero
    // bytes is itself refused by the parser.
    EXPECT_EQ(EncodeValue(c.field, c.value, bytes, error), !c.bytes.empty()) << c.value << " " << error;
    if (!c.bytes.empty()) {
      EXPECT_EQ(bytes, c.bytes) << c.value;
    }
  }
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(EncodeText(field(EFieldFormat::Text, 4), "SN-1", bytes, error)) << "exactly N bytes: no NUL";
  EXPECT_EQ(bytes, (Bytes{'S', 'N', '-', '1'}));
  EXPECT_FALSE(EncodeText(field(EFieldFormat::Text, 4), "SN-10", bytes, error));
  // The whole message is compared here: it has to name the field, quote the text and give both
  // lengths.
  EXPECT_EQ(error, "field f: \"SN-10\" is 5 bytes, longer than its 4");
  // Four bytes would fit in eight, so it is the tab that is refused and not the length.
  EXPECT_FALSE(EncodeText(field(EFieldFormat::Text, 8), "SN\t1", bytes, error));
}

}  // namespace
}  // namespace flashgate
