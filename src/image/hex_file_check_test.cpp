// SPDX-License-Identifier: Apache-2.0
#include "image/hex_file_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/hex_addressing.h"
#include "image/hex_writer.h"
#include "test_support.h"

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Data(std::uint16_t offset, const Bytes& data) { return HexRecordLine(HEX_DATA, offset, data); }
const std::string kLinear = HexRecordLine(HEX_EXTENDED_LINEAR, 0, Bytes{0x1D, 0x00});
const std::string kEof = ":00000001FF\n";

struct CChecked {
  bool ok = false;
  std::string error;
  Bytes bytes;
  std::vector<std::uint32_t> offsets;
  std::uint64_t dataBytes = 0;
};

CChecked Whole(const std::string& text) {
  CHexRecords records;
  CChecked checked;
  checked.ok = CheckHexText(text, records, checked.error);
  checked.bytes.assign(records.bytes.begin(), records.bytes.end());
  checked.offsets.assign(records.offsets.begin(), records.offsets.end());
  checked.dataBytes = records.summary.dataBytes;
  return checked;
}

// The text handed over startBytes first, then at most pieceBytes a read, whatever room is asked
// for: lines, CR LF pairs and records are cut anywhere.
CChecked InPieces(const std::string& text, std::size_t startBytes, std::size_t pieceBytes) {
  const std::string_view start = std::string_view(text).substr(0, std::min(startBytes, text.size()));
  std::size_t at = start.size();
  const ReadFunction read = [&](char* into, std::size_t capacity, std::size_t& got, std::string&) {
    got = std::min({capacity, pieceBytes, text.size() - at});
    std::copy_n(text.data() + at, got, into);
    at += got;
    return true;
  };
  CHexRecords records;
  CChecked checked;
  checked.ok = CheckHexPieces(start, text.size(), read, records, checked.error);
  checked.bytes.assign(records.bytes.begin(), records.bytes.end());
  checked.offsets.assign(records.offsets.begin(), records.offsets.end());
  checked.dataBytes = records.summary.dataBytes;
  return checked;
}

// Read in pieces, a text gives the very records and the very words that it gives read whole.
TEST(CheckHexPieces, GiveWhatTheWholeTextGives) {
  const std::string body = kLinear + Data(0, test::RandomBytes(16, 1)) + Data(0x10, test::RandomBytes(255, 2));
  const std::string texts[] = {
      body + kEof,
      "\r\n" + kLinear + "\r\n\r\n" + Data(0, {1, 2}) + "   \r\n" + kEof,  // CR LF, blank lines, trailing blanks
      body + ":00000001FF",                                              // no final line break
      body + kEof + "\x1A" + "anything after Ctrl-Z",
      body + Data(0x200, {1}) + "\x1A",                                  // Ctrl-Z before the end record
      body + ":0400000011223344\n" + kEof,                               // a bad checksum
      body + Data(0x0008, {7}) + Data(0x0100, {8}) + Data(0x0105, {9}) + kEof,  // goes back, then overlaps
      body + ":10" + std::string(5000, '0') + "\n" + kEof,               // a line far longer than a piece
      body,                                                              // cut short
  };
  for (const std::string& text : texts) {
    const CChecked whole = Whole(text);
    for (const std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{30}, text.size()}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, kPieceBytes}) {
        const CChecked pieces = InPieces(text, start, piece);
        SCOPED_TRACE(testing::Message() << "start " << start << ", pieces of " << piece << ": " << text.substr(0, 60));
        ASSERT_EQ(pieces.ok, whole.ok);
        EXPECT_EQ(pieces.error, whole.error);
        if (!whole.ok) continue;  // a refused text's records are not used
        EXPECT_EQ(pieces.bytes, whole.bytes);
        EXPECT_EQ(pieces.offsets, whole.offsets);
        EXPECT_EQ(pieces.dataBytes, whole.dataBytes);
      }
    }
  }
}

// A read that fails ends the check with the reader's words.
TEST(CheckHexPieces, AReadThatFailsEndsTheCheck) {
  const ReadFunction failing = [](char*, std::size_t, std::size_t& got, std::string& error) {
    got = 0;
    error = "cannot read fw.hex: Input/output error";
    return false;
  };
  CHexRecords records;
  std::string error;
  EXPECT_FALSE(CheckHexPieces(kLinear, 1000, failing, records, error));
  EXPECT_EQ(error, "cannot read fw.hex: Input/output error");
}

}  // namespace
}  // namespace flashgate
