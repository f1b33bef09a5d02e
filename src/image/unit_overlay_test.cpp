// SPDX-License-Identifier: Apache-2.0
#include "image/unit_overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum/crc16.h"
#include "image/hex_record_cursor.h"
#include "image/hex_writer.h"

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kErased16(16, 0xFF);

std::string Linear(std::uint16_t upper) {
  const Bytes value = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
  return HexRecordLine(HEX_EXTENDED_LINEAR, 0, value);
}
std::string Data(std::uint16_t offset, const Bytes& data) { return HexRecordLine(HEX_DATA, offset, data); }
Bytes Counting(std::size_t count, std::uint8_t from) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
  return bytes;
}

// Code at 0x9D000000-0x9D00001F, a reserved 32-byte block of 0xFF at 0x9D000020, more code at
// 0x9D000040, and a blank line: the lines are 1 (base), 2-3 (code), 4-5 (placeholder), 7 (code).
const std::string kFile = Linear(0x1D00) + Data(0x0000, Counting(16, 0x10)) + Data(0x0010, Counting(16, 0x20)) +
                          Data(0x0020, kErased16) + Data(0x0030, kErased16) + "\n" + Data(0x0040, Counting(16, 0x30)) +
                          ":00000001FF\n";

CHexImageFile Load(const std::string& text) {
  CHexImageFile file;
  EXPECT_TRUE(file.LoadFromMemory(text, "fw.hex")) << file.LastError();
  return file;
}

// The records a device is sent, read back as a file by the ordinary reader: an independent
// reading of the patched image.
CHexImageFile ReadBack(const std::shared_ptr<const CUnitOverlay>& overlay) {
  CHexRecordCursor cursor(overlay);
  EXPECT_TRUE(cursor.Rewind());
  std::string text;
  for (auto record = cursor.PeekRecord(); !record.empty(); record = cursor.PeekRecord()) {
    text += HexRecordLine(record[3], static_cast<std::uint16_t>(record[1] << 8 | record[2]),
                          std::span<const std::uint8_t>(record.data() + 4, record[0]));
    // The record's own checksum is made again with its bytes.
    std::uint8_t sum = 0;
    for (std::uint8_t byte : record) sum = static_cast<std::uint8_t>(sum + byte);
    EXPECT_EQ(sum, 0) << "record " << cursor.LinesRead();
    cursor.SkipRecord();
  }
  EXPECT_EQ(cursor.LinesRead(), static_cast<std::int32_t>(cursor.Summary().records));
  EXPECT_EQ(cursor.DataBytesRead(), cursor.Summary().dataBytes);
  return Load(text);
}

struct COverlayCase {
  const char* name;
  std::vector<CUnitPatch> patches;
  CVerifyRange range;  // start and length the patched image is verified over
  std::size_t madeRecords;
};

class UnitOverlayCases : public testing::TestWithParam<COverlayCase> {};

TEST_P(UnitOverlayCases, TheDeviceIsSentAndAskedForThePatchedImage) {
  const COverlayCase& c = GetParam();
  const CHexImageFile file = Load(kFile);
  std::string error;
  const auto overlay = CUnitOverlay::Build(file, c.patches, error);
  ASSERT_TRUE(overlay) << error;
  const CHexImageFile patched = ReadBack(overlay);
  EXPECT_EQ(overlay->Range(), patched.Range()) << "range and CRC as the reader finds them in what is sent";
  EXPECT_EQ(overlay->Range().start, c.range.start);
  EXPECT_EQ(overlay->Range().length, c.range.length);
  EXPECT_EQ(overlay->Summary().records - file.Summary().records, c.madeRecords);
  for (const CUnitPatch& patch : c.patches) {
    const std::uint32_t at = (patch.address | 0x80000000u) - patched.Range().start;
    EXPECT_TRUE(std::equal(patch.bytes.begin(), patch.bytes.end(), patched.RangeBytes().begin() + at)) << patch.name;
  }
  // The file is as it was loaded: a device without unit data gets the file's own image.
  EXPECT_EQ(file.Range(), Load(kFile).Range());
  for (bool blocks : {false, true}) {
    const auto plan = overlay->Plan(blocks);
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.front(), overlay->Range());
    for (std::size_t i = 1; i < plan.size(); ++i) {
      const std::uint32_t offset = plan[i].start - patched.Range().start;
      EXPECT_EQ(plan[i].crc, Crc16(patched.RangeBytes().data() + offset, plan[i].length));
    }
  }
}

const Bytes kMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x2A};

INSTANTIATE_TEST_SUITE_P(
    Fields, UnitOverlayCases,
    testing::Values(
        COverlayCase{"AtARecordsStart", {{"mac", 0x9D000020, kMac}}, {0x9D000000, 0x50}, 0},
        COverlayCase{"InARecordsMiddle", {{"mac", 0x9D000025, kMac}}, {0x9D000000, 0x50}, 0},
        COverlayCase{"AtARecordsEnd", {{"mac", 0x9D00002A, kMac}}, {0x9D000000, 0x50}, 0},
        COverlayCase{"AcrossTwoRecords", {{"serial", 0x9D000028, Counting(16, 0x41)}}, {0x9D000000, 0x50}, 0},
        COverlayCase{"TwoFieldsInOnePlaceholder",
                     {{"mac", 0x9D000020, kMac}, {"number", 0x9D000030, {0xE8, 0x03, 0x00, 0x00}}},
                     {0x9D000000, 0x50},
                     0},
        // Bit 31 is forced on, as for a record's address.
        COverlayCase{"AtAPhysicalAddress", {{"mac", 0x1D000020, kMac}}, {0x9D000000, 0x50}, 0},
        // Beyond the file's data: records are made for it and the range grows to cover it,
        // down to a multiple of 4 and with the end's remainder added.
        COverlayCase{"BeyondTheFilesEnd", {{"mac", 0x9D07F000, kMac}}, {0x9D000000, 0x7F006 + 2}, 2},
        COverlayCase{"JustPastTheFilesData", {{"number", 0x9D000050, {1, 2, 3, 4}}}, {0x9D000000, 0x54}, 2},
        COverlayCase{"AcrossA64KiBBoundary", {{"serial", 0x9D00FFF8, Counting(16, 0x61)}}, {0x9D000000, 0x10008}, 4}),
    [](const testing::TestParamInfo<COverlayCase>& param) { return std::string(param.param.name); });

TEST(UnitOverlay, AFieldOverTheFilesDataOrOutsideProgramFlashIsRefused) {
  const CHexImageFile file = Load(kFile);
  struct CRefusal {
    CUnitPatch patch;
    const char* words;
  };
  const CRefusal refusals[] = {
      {{"mac", 0x9D000010, kMac}, "field mac at 0x9D000010: the file holds data there (line 3, 0x9D000010)"},
      {{"mac", 0x9D00003C, kMac}, "field mac at 0x9D00003C: the file holds data there (line 7, 0x9D000040)"},
      {{"boot", 0x9FC00000, kMac}, "field boot at 0x9FC00000 (6 bytes) is not in program flash"},
      {{"edge", 0x9D4FFFFE, kMac}, "field edge at 0x9D4FFFFE (6 bytes) is not in program flash"},
      {{"none", 0x9D000020, {}}, "field none at 0x9D000020 (0 bytes) is not in program flash"},
  };
  for (const CRefusal& refusal : refusals) {
    std::string error;
    EXPECT_FALSE(CUnitOverlay::Build(file, {refusal.patch}, error)) << refusal.patch.name;
    EXPECT_NE(error.find(refusal.words), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(CUnitOverlay::Build(file, {{"a", 0x9D000020, kMac}, {"b", 0x9D000024, kMac}}, error));
  EXPECT_EQ(error, "fields a and b overlap at 0x9D000024");
}

// A file written for the 0x9D000000 view gets made records in that view, and the device's
// image is the same as for the physical view.
TEST(UnitOverlay, MadeRecordsUseTheFilesAddressForm) {
  const CHexImageFile file = Load(Linear(0x9D00) + Data(0x0000, Counting(16, 1)) + ":00000001FF\n");
  std::string error;
  const auto overlay = CUnitOverlay::Build(file, {{"mac", 0x9D000100, kMac}}, error);
  ASSERT_TRUE(overlay) << error;
  ASSERT_EQ(overlay->Added().size(), 2u);
  EXPECT_EQ(overlay->Added()[0], (Bytes{0x02, 0x00, 0x00, HEX_EXTENDED_LINEAR, 0x9D, 0x00, 0x5D}));
  EXPECT_EQ(ReadBack(overlay).Range(), overlay->Range());
}

}  // namespace
}  // namespace flashgate
