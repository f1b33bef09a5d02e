// SPDX-License-Identifier: Apache-2.0
#include "protocol/program_frames.h"

#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "image/hex_addressing.h"
#include "image/hex_image_file.h"
#include "image/hex_writer.h"
#include "protocol/wire_protocol.h"
#include "test_support.h"

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct CPlaced {
  std::uint32_t address;
  Bytes data;
  bool operator==(const CPlaced&) const = default;
};

Bytes DataOf(std::span<const std::uint8_t> record) { return Bytes(record.begin() + 4, record.begin() + 4 + record[0]); }

std::vector<Bytes> Records(const Bytes& frame) {
  std::vector<Bytes> records;
  for (std::size_t at = 1; at < frame.size(); at += 5u + frame[at]) {
    records.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(at),
                         frame.begin() + static_cast<std::ptrdiff_t>(at + 5u + frame[at]));
  }
  return records;
}

// Where a frame's data lands when the device applies it with the bases it has.
std::vector<CPlaced> Place(const Bytes& frame, CHexAddressing& addressing) {
  std::vector<CPlaced> placed;
  for (const Bytes& record : Records(frame)) {
    if (addressing.Apply(record.data())) placed.push_back({addressing.DataAddress(record[1], record[2]), DataOf(record)});
  }
  return placed;
}

std::vector<Bytes> Pack(const std::string& text, EBaseRecords& bases) {
  CHexImageFile file;
  EXPECT_TRUE(file.LoadFromMemory(text, "fw.hex")) << file.LastError();
  bases = BaseRecordsFor(file.Summary());
  CHexRecordCursor records(file);
  records.Rewind();
  std::vector<Bytes> frames;
  Bytes data(kProgramBufferSize);
  for (CProgramFrame frame; (frame = FillProgramFrame(records, data, bases)).length > 1;) {
    frames.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(frame.length));
  }
  EXPECT_EQ(records.LinesRead(), file.TotalLines()) << "every record handed out once";
  // Each record goes out whole, as the file holds it; with the file's own records, all of them
  // in file order.
  Bytes sent;
  for (const Bytes& frame : frames) {
    for (const Bytes& record : Records(frame)) {
      EXPECT_EQ(std::accumulate(record.begin(), record.end(), std::uint8_t{0}), 0) << "checksum";
      sent.insert(sent.end(), record.begin(), record.end());
    }
  }
  if (bases == EBaseRecords::AsInFile) {
    Bytes inFile;
    records.Rewind();
    for (auto record = records.PeekRecord(); !record.empty(); records.SkipRecord(), record = records.PeekRecord()) {
      inFile.insert(inFile.end(), record.begin(), record.end());
    }
    EXPECT_EQ(sent, inFile);
  }
  return frames;
}

struct PackingCase {
  const char* name;
  std::string text;
  EBaseRecords bases;
  std::size_t frames;
};

class Packing : public testing::TestWithParam<PackingCase> {};

// Packed frames put every data byte where the file says, in file order, 11 records a frame at
// most. Where the CRC cannot see every byte, each frame lands there whatever bases the device
// was left with, so a lost or skipped frame can never move another frame's data.
TEST_P(Packing, FramesLandWhereTheFileSays) {
  const PackingCase& c = GetParam();
  EBaseRecords bases{};
  const std::vector<Bytes> frames = Pack(c.text, bases);
  EXPECT_EQ(bases, c.bases);
  EXPECT_EQ(frames.size(), c.frames);

  CHexImageFile file;
  ASSERT_TRUE(file.LoadFromMemory(c.text, "fw.hex"));
  CHexAddressing fileOrder;
  std::vector<CPlaced> expected;
  CHexRecordCursor records(file);
  records.Rewind();
  for (auto record = records.PeekRecord(); !record.empty(); records.SkipRecord(), record = records.PeekRecord()) {
    if (fileOrder.Apply(record.data())) expected.push_back({fileOrder.DataAddress(record[1], record[2]), DataOf(record)});
  }

  CHexAddressing inOrder;
  std::vector<CPlaced> placed;
  for (const Bytes& frame : frames) {
    ASSERT_LE(Records(frame).size(), static_cast<std::size_t>(kMaxRecordsPerFrame));
    CHexAddressing before = inOrder;
    const std::vector<CPlaced> here = Place(frame, inOrder);
    placed.insert(placed.end(), here.begin(), here.end());
    if (bases != EBaseRecords::CarriedByEveryFrame) continue;
    EXPECT_NE(Records(frame).front()[3], HEX_DATA) << "a frame that relies on the one before";
    // As if the frame before had been lost, or had landed at some other base.
    const Bytes elsewhere = {CMD_PROGRAM, 0x02, 0x00, 0x00, HEX_EXTENDED_LINEAR, 0x12, 0x34, 0xB4};
    CHexAddressing stray;
    Place(elsewhere, stray);
    EXPECT_EQ(Place(frame, stray), Place(frame, before));
  }
  EXPECT_EQ(placed, expected);
}

std::string BootFlashFile() {
  const Bytes program = test::RandomBytes(64, 1);
  const Bytes boot = test::RandomBytes(3 * 1024, 2);
  const CHexBlock blocks[] = {{0x1D000000, program}, {0x1FC00000, boot}};
  return WriteHex(blocks);
}

// Data before any address record (bases 0: outside the window) and under a segment base.
std::string ZeroAndSegmentBaseFile() {
  const Bytes data = test::RandomBytes(16, 3);
  std::string text;
  for (int i = 0; i < 12; ++i) text += HexRecordLine(HEX_DATA, static_cast<std::uint16_t>(16 * i), data);
  const std::uint8_t segment[] = {0x10, 0x00};
  text += HexRecordLine(HEX_EXTENDED_SEGMENT, 0, segment);
  for (int i = 0; i < 12; ++i) text += HexRecordLine(HEX_DATA, static_cast<std::uint16_t>(16 * i), data);
  const std::uint8_t window[] = {0x1D, 0x00};
  text += HexRecordLine(HEX_EXTENDED_LINEAR, 0, window);
  text += HexRecordLine(HEX_DATA, 0, data);
  return text + HexRecordLine(HEX_END_OF_FILE, 0, {});
}

INSTANTIATE_TEST_SUITE_P(
    Files, Packing,
    testing::Values(
        // Wholly inside the window: the file's own records, 11 a frame: [04 + 10], 20 of 11, [6], [01].
        PackingCase{"InsideTheWindow", WriteHex(0x1D000000, test::RandomBytes(16 * 236, 4)), EBaseRecords::AsInFile,
                    23},
        // [04 + 4] [04' + 10] x 19, [04' + 2], [01]: 192 boot-flash records, ten a frame.
        PackingCase{"BootFlash", BootFlashFile(), EBaseRecords::CarriedByEveryFrame, 22},
        // [zero + 10], [zero + 2], [02 + 10], [02' + 2], [04 + 1], [01].
        PackingCase{"ZeroAndSegmentBases", ZeroAndSegmentBaseFile(), EBaseRecords::CarriedByEveryFrame, 6}),
    [](const auto& param) { return std::string(param.param.name); });

// A frame ends where the next record would not fit once every SOH, EOT and DLE in it is
// stuffed, and not a record sooner: records of 48 data bytes (eleven could outgrow the buffer
// only if most bytes were stuffed) with ever more bytes to stuff, packed against a count of
// every byte.
TEST(FrameSize, AFrameTakesEveryRecordThatFitsOnceStuffed) {
  Bytes data = test::RandomBytes(48 * 120, 6);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::size_t record = i / 48;
    if (i % 48 < record % 49) data[i] = (i % 3 == 0) ? SOH : (i % 3 == 1) ? EOT : DLE;
  }
  EBaseRecords bases{};
  const std::vector<Bytes> frames = Pack(WriteHex(0x1D000000, data, 48), bases);
  auto stuffed = [](const Bytes& bytes, std::size_t from) {
    return bytes.size() - from + StuffingCount(bytes.data() + from, bytes.size() - from);
  };
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::size_t size = 1 + 2 + 4 + stuffed(frames[f], 1);  // SOH, EOT, code and a stuffed CRC
    ASSERT_LE(size, kProgramBufferSize) << "frame " << f;
    if (f + 1 == frames.size() || Records(frames[f]).size() == static_cast<std::size_t>(kMaxRecordsPerFrame)) continue;
    const Bytes next = Records(frames[f + 1]).front();
    if (next[3] != HEX_DATA) continue;  // an address record never follows data in a frame
    EXPECT_GT(size + stuffed(next, 0), kProgramBufferSize) << "frame " << f << " ended with room for the next record";
  }
  EXPECT_GT(frames.size(), 120u / 11 + 2) << "the stuffing shortened frames";
  Bytes sent;
  for (const Bytes& frame : frames) {
    for (const Bytes& record : Records(frame)) {
      if (record[3] == HEX_DATA) sent.insert(sent.end(), record.begin() + 4, record.end() - 1);
    }
  }
  EXPECT_EQ(sent, data) << "every data byte sent once, in order";
}

}  // namespace
}  // namespace flashgate
