// SPDX-License-Identifier: Apache-2.0
#include "image/hex_image_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/hex_record_cursor.h"
#include "image/hex_writer.h"
#include "checksum/crc16.h"
#include "test_support.h"

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The record holds only the low 16 bits of its address. The rest comes from the last address
// record before it, so the same call lands in the window after Linear(0x1D00) and at 0x00000000
// with no address record ahead of it.
std::string Data(std::uint16_t offset, const Bytes& data) { return HexRecordLine(HEX_DATA, offset, data); }
// The value is the upper half of a 32-bit address, high byte first: after Linear(0x1D00),
// Data(0x20, ...) lies at 0x1D000020, which the image reports as 0x9D000020 because the window is
// named by its cached addresses.
std::string Linear(std::uint16_t upper) {
  const Bytes value = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
  return HexRecordLine(HEX_EXTENDED_LINEAR, 0, value);
}
// A segment base counts in units of 16 bytes, so Segment(0x1000) moves the data after it to
// 0x00010000, well outside the window.
std::string Segment(std::uint16_t base) {
  const Bytes value = {static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)};
  return HexRecordLine(HEX_EXTENDED_SEGMENT, 0, value);
}
const std::string kEof = ":00000001FF\n";

// A whole file of these records: its end-of-file record is added where the text has none.
CHexImageFile Loaded(const std::string& text) {
  CHexImageFile file;
  // The record is looked for anywhere in the text, not just at its end, so a text that goes on
  // after it (blank lines, Ctrl-Z) is loaded as given. A second one would be refused as a record
  // after the end of the file.
  const std::string whole = text.find(":00000001FF") == std::string::npos ? text + kEof : text;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns one. A refused text therefore fails the test here and still hands
  // back a file, with nothing loaded.
  EXPECT_TRUE(file.LoadFromMemory(whole, "t.hex")) << file.LastError();
  return file;
}

struct CRange {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
};

// Only copies out what the load worked out already. The image bytes are not built by this call but
// by the first RangeBytes().
CRange Build(CHexImageFile& file) {
  CRange range;
  file.BuildImage(range.start, range.length, range.crc);
  return range;
}

// Gives each record as it goes to the device: byte count, two address bytes, type, data, checksum.
// The cursor is the function's own, so calling this moves no other cursor on the file.
std::vector<Bytes> AllRecords(const CHexImageFile& file) {
  std::vector<Bytes> records;
  CHexRecordCursor cursor(file);
  // A new cursor stands at the end, so without this the loop would read nothing.
  cursor.Rewind();
  // Room for the longest record: 255 data bytes and the 5 around them make 260. Too small a buffer
  // would return 0, which the loop would take for the end.
  std::uint8_t buffer[300];
  while (const std::uint16_t count = cursor.ReadRecord(buffer, sizeof buffer)) {
    records.emplace_back(buffer, buffer + count);
  }
  return records;
}

TEST(DecodeHexPairs, StopsAtTheTerminatorAndCountsBadPairs) {
  std::uint8_t out[8] = {};
  // Ten digits make five pairs. The line feed then pairs with the terminating NUL, which ends the
  // decoding before it is looked at as a digit.
  EXPECT_EQ(DecodeHexPairs("00000001FF\n", out), 5u);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x00, 0x00, 0x00, 0x01, 0xFF}));
  // "aB" gives 0xAB, "zz" is not hex and stores 0 but still counts, and the lone "1" pairs with
  // the NUL and is dropped: two bytes.
  EXPECT_EQ(DecodeHexPairs("aBzz1", out), 2u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x00);
}

TEST(HexImageFile, TextModeGivesTheSameRecords) {
  const std::string lf = Linear(0x1D00) + Data(0, {1, 2, 3, 4}) + kEof;
  std::string crlf;
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  CHexImageFile plain = Loaded(lf);
  const auto expected = AllRecords(plain);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[2], (Bytes{0x00, 0x00, 0x00, 0x01, 0xFF})) << "end-of-file record handed out";
  // Without its last line feed, the end-of-file record must still be read as a whole line.
  const std::string unended = lf.substr(0, lf.size() - 1);
  std::string trailingBlanks = lf;
  // The blanks go before the first line feed, so they trail the address record and must not count
  // as bad characters or odd digits.
  trailingBlanks.insert(lf.find('\n'), " \t");
  // An editor's byte-order mark is no part of the first record.
  for (const std::string& text : {crlf, "\xEF\xBB\xBF" + lf, lf + "\x1A" + "garbage that is never read", lf + "\n  \t\r\n", unended,
                                  unended + "\x1A", unended + "\r", trailingBlanks, unended + "\x1A\n" + kEof}) {
    // Each of these texts holds an end-of-file record already, so Loaded adds none. In the last
    // one a second such record follows the Ctrl-Z, and the load succeeds only because the text
    // ends there.
    CHexImageFile file = Loaded(text);
    EXPECT_EQ(AllRecords(file), expected);
    EXPECT_EQ(file.TotalLines(), 3);
  }
}

TEST(HexImageFile, HandsOutEachRecordOnceAndSkipsBlankLines) {
  CHexImageFile file = Loaded("\n" + Linear(0x1D00) + "   \n" + Data(1, {0xBB}) + kEof);
  EXPECT_EQ(file.TotalLines(), 3) << "blank lines are not counted";
  CHexRecordCursor cursor(file);
  EXPECT_EQ(cursor.PeekRecord().size(), 0u) << "positioned at the end until the first rewind";
  ASSERT_TRUE(cursor.Rewind());
  std::uint8_t buffer[300];
  // The address record takes 7 bytes (5 and its 2 data bytes), one more than the room offered. The
  // next read must return this same record.
  EXPECT_EQ(cursor.ReadRecord(buffer, 6), 0) << "too small a buffer leaves the record unread";
  EXPECT_EQ(cursor.ReadRecord(buffer, sizeof buffer), 7);
  // Data starts at index 4, after the count, the two address bytes and the type.
  EXPECT_EQ(buffer[4], 0x1D);
  EXPECT_EQ(cursor.ReadRecord(buffer, sizeof buffer), 6);
  EXPECT_EQ(buffer[4], 0xBB);
  EXPECT_EQ(cursor.ReadRecord(buffer, sizeof buffer), 5);
  EXPECT_EQ(cursor.LinesRead(), 3);
  // Only the data record's single byte counts here; the two value bytes of the address record do
  // not.
  EXPECT_EQ(cursor.DataBytesRead(), 1u);
  EXPECT_EQ(cursor.ReadRecord(buffer, sizeof buffer), 0);
}

// The name becomes part of the gtest test name, so it must be unique in the suite and made of
// letters and digits. The message leaves out the "bad.hex: " that the load puts before it.
struct RefusedCase {
  const char* name;
  std::string text;
  std::string message;
};

class RefusedFiles : public testing::TestWithParam<RefusedCase> {};

// Loads the text directly rather than through Loaded, which would add the missing end-of-file
// record and so hide the cases that are cut short.
TEST_P(RefusedFiles, NameTheLineAndTheFault) {
  CHexImageFile file;
  EXPECT_FALSE(file.LoadFromMemory(GetParam().text, "bad.hex"));
  EXPECT_EQ(file.LastError(), "bad.hex: " + GetParam().message);
}

// With no address record before it this lies at 0x00000000. After Linear(0x1D00) it is the first
// four bytes of the window.
const std::string kGood = Data(0, {1, 2, 3, 4});
std::string CutShort(int line) {
  return "the file ends at line " + std::to_string(line) + " without an end-of-file record: it may have been cut short";
}
const std::string kNothingInWindow =
    "no data byte lies in the program-flash window 0x9D000000-0x9D4FFFFF; nothing could be verified";

INSTANTIATE_TEST_SUITE_P(
    Malformed, RefusedFiles,
    testing::Values(
        RefusedCase{"Checksum", kGood + ":0400100001020304E5\n" + kEof,
                    "line 2: checksum mismatch (expected 0xE2, found 0xE5)"},
        RefusedCase{"NotARecord", kGood + "# comment\n", "line 2: not a record: a record line starts with ':'"},
        RefusedCase{"OddDigits", ":0400000001020304F\n", "line 1: odd number of hex digits"},
        RefusedCase{"BadCharacter", ":04000000010203G4F2\n", "line 1: invalid character 'G' at column 16"},
        RefusedCase{"TooShort", ":00000001\n", "line 1: record too short (4 bytes, at least 5)"},
        RefusedCase{"ByteCount", ":0500000001020304F1\n", "line 1: byte count 0x05 does not match the 4 data bytes"},
        RefusedCase{"UnknownType", ":00000006FA\n" + kGood, "line 1: unknown record type 0x06"},
        RefusedCase{"ShortAddressRecord", ":0100000401FA\n" + kGood,
                    "line 1: address record of type 0x04 needs 2 data bytes, has 1"},
        RefusedCase{"AfterEndOfFile", kGood + kEof + Data(0x10, {5}),
                    "line 3: record after the end-of-file record of line 2"},
        RefusedCase{"NoData", Linear(0x1D00) + kEof, "the file has no data records"},
        RefusedCase{"Empty", "", "the file has no data records"},
        // A file with nothing in the window would have the device verify an empty range.
        // Each says where its data lies, as the file gives it.
        RefusedCase{"OnlyBootFlash", Linear(0x1FC0) + Data(0, Bytes(16, 2)) + kEof,
                    kNothingInWindow + ": its data lies at 0x1FC00000-0x1FC0000F, boot flash only, which the device "
                                       "cannot verify"},
        RefusedCase{"BelowTheWindow", Linear(0x0000) + Data(0, Bytes(16, 2)) + kEof,
                    kNothingInWindow + ": its data lies at 0x00000000-0x0000000F: built for another part?"},
        RefusedCase{"JustAboveTheWindow", Linear(0x1D50) + Data(0, Bytes(16, 2)) + kEof,
                    kNothingInWindow + ": its data lies at 0x1D500000-0x1D50000F: built for another part?"},
        RefusedCase{"UncachedAlias", Linear(0xBD00) + Data(0x40, Bytes(16, 2)) + kEof,
                    kNothingInWindow + ": its data lies at 0xBD000040-0xBD00004F, which is program flash seen "
                                       "uncached (0xBD000040 is 0x9D000040 in the window): build it for the cached "
                                       "addresses"},
        // Named at the file's own address, as the file gives it.
        RefusedCase{"Overlap", Data(0x10, {1, 2, 3, 4}) + Data(0, {9}) + Data(0x12, {5}) + kEof,
                    "line 3: data at 0x00000012 overlaps data from line 1"},
        // The overlap is found once records go back; the line it names is counted past blank
        // lines and an address record, and past records that rose before it.
        RefusedCase{"OverlapAfterBlankLines",
                    "\n" + Linear(0x1D00) + "\r\n \n" + Data(0x10, {1, 2}) + "\n" + Data(0x20, {3}) + Data(0x30, {4}) +
                        Data(0x08, {5}) + Data(0x1F, Bytes(4, 6)) + kEof,
                    "line 10: data at 0x1D00001F overlaps data from line 7"},
        // Under a segment base the format wraps a record at 64 KiB; the device may not.
        RefusedCase{"AcrossItsSegment", Linear(0x1D00) + kGood + ":020000021000EC\n" + Data(0xFFF8, Bytes(16, 1)),
                    "line 4: data record at offset 0xFFF8 with 16 bytes crosses the end of its 64 KiB segment "
                    "(extended segment address)"},
        // The same image bytes through an address that differs only in bit 31: each line named
        // at the file's own address.
        RefusedCase{"OverlapThroughBit31", Linear(0x1D00) + kGood + Linear(0x9D00) + Data(2, {7}) + kEof,
                    "line 4: data at 0x9D000002 overlaps data from line 2 (the same flash, which that line names "
                    "at 0x1D000002)"},
        // A copy interrupted on its way: every line good, the end missing.
        RefusedCase{"CutShort", Linear(0x1D00) + kGood + Data(4, {5, 6, 7, 8}), CutShort(3)},
        RefusedCase{"CutShortBeforeBlankLines", Linear(0x1D00) + kGood + "\n\n", CutShort(4)},
        RefusedCase{"CutInsideAFile", Linear(0x1D00) + kGood + kEof.substr(0, 7), "line 3: record too short (3 bytes, at least 5)"},
        RefusedCase{"StartLinearOfTwoBytes", Linear(0x1D00) + kGood + HexRecordLine(HEX_START_LINEAR, 0, Bytes{0x9D, 0}) + kEof,
                    "line 3: start address record of type 0x05 needs 4 data bytes, has 2"},
        RefusedCase{"StartSegmentOfFiveBytes",
                    Linear(0x1D00) + kGood + HexRecordLine(HEX_START_SEGMENT, 0, Bytes{1, 2, 3, 4, 5}) + kEof,
                    "line 3: start address record of type 0x03 needs 4 data bytes, has 5"},
        RefusedCase{"Utf16", std::string("\xFF\xFE:\0" "0\0", 6), "UTF-16 text: save it as UTF-8"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HexImageFile, RefusedLoadKeepsTheEarlierFile) {
  CHexImageFile file = Loaded(Linear(0x1D00) + kGood + kEof);
  const CRange before = Build(file);
  // The check decodes into records of its own, and the file takes them over only once the whole
  // text has passed, so a refusal leaves the earlier records, path and image in place.
  EXPECT_FALSE(file.LoadFromMemory("nonsense\n", "other.hex"));
  // This one fails earlier, when the file is opened, before any text is checked.
  EXPECT_FALSE(file.Load("/nonexistent/dir/x.hex"));
  // The error text is the one thing a failed load replaces: it tells of the latest attempt, while
  // the rest still describes t.hex.
  EXPECT_NE(file.LastError().find("cannot open /nonexistent/dir/x.hex"), std::string::npos);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Path(), "t.hex");
  EXPECT_EQ(file.TotalLines(), 3);
  EXPECT_EQ(Build(file).crc, before.crc);
}

TEST(BuildImage, FirstFourKilobytesOfTheWindow) {
  const Bytes data = test::RandomBytes(4096, 7);
  CHexImageFile file = Loaded(WriteHex(0x1D000000, data));
  const CRange range = Build(file);
  EXPECT_EQ(range.start, 0x9D000000u);
  EXPECT_EQ(range.length, 4096u);
  // The data has no gaps and its length is a multiple of 4, so the CRC of the image must equal
  // that of the plain bytes.
  EXPECT_EQ(range.crc, Crc16(data.data(), 4096));
  EXPECT_EQ(Bytes(file.RangeBytes().begin(), file.RangeBytes().end()), data) << "the image holds the range, no more";
}

// No CRC is listed, because the test works it out from the image bytes themselves.
struct RangeCase {
  const char* name;
  std::string text;
  std::uint32_t start;
  std::uint32_t length;
};

class Ranges : public testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, StartAndLength) {
  CHexImageFile file = Loaded(GetParam().text);
  const CRange range = Build(file);
  EXPECT_EQ(range.start, GetParam().start);
  EXPECT_EQ(range.length, GetParam().length);
  ASSERT_EQ(file.RangeBytes().size(), range.length);
  // For records that run upward, the load took its CRC from the check, while RangeBytes builds the
  // image separately from the records. Comparing the two shows that both treat gaps and the added
  // remainder bytes alike.
  EXPECT_EQ(range.crc, Crc16(file.RangeBytes().data(), range.length));
}

// In GapOfMoreThanAKilobyte the last data ends at 0x9D010013. Its remainder mod 4 is 3, so the
// range ends at 0x9D010016, and from the start rounded down to 0x9D000000 that is 0x10016 bytes.
// ZeroLengthRecordWidens shows that a record without data still moves the end of the range to its
// address.
INSTANTIATE_TEST_SUITE_P(
    Window, Ranges,
    testing::Values(
        // The end gains its remainder mod 4: 4k+1 -> 4k+2, 4k+2 -> 4k+4, 4k+3 -> 4k+6.
        RangeCase{"EndPlusOne", Linear(0x1D00) + Data(0, Bytes(5, 1)), 0x9D000000, 6},
        RangeCase{"EndPlusTwo", Linear(0x1D00) + Data(0, Bytes(6, 1)), 0x9D000000, 8},
        RangeCase{"EndPlusThree", Linear(0x1D00) + Data(0, Bytes(7, 1)), 0x9D000000, 10},
        RangeCase{"StartRoundsDown", Linear(0x1D00) + Data(0x103, Bytes(5, 1)), 0x9D000100, 8},
        RangeCase{"GapIsCovered", Linear(0x1D00) + Data(0, {1, 2, 3, 4}) + Data(0x100, {5, 6, 7, 8}),
                  0x9D000000, 0x104},
        RangeCase{"ZeroLengthRecordWidens", Linear(0x1D00) + Data(0, {1, 2, 3, 4}) + Data(0x200, {}),
                  0x9D000000, 0x200},
        RangeCase{"SegmentBase", Segment(0x1000) + Data(0, {1, 2, 3, 4}) + Linear(0x1D00) + Data(0, {1, 2, 3, 4}),
                  0x9D000000, 4},
        RangeCase{"BootFlashIgnored", Linear(0x1FC0) + Data(0, Bytes(16, 2)) + Linear(0x1D00) + Data(0x20, Bytes(4, 1)),
                  0x9D000020, 4},
        RangeCase{"OutsideWindowIgnored", Linear(0x1D60) + Data(0, Bytes(16, 2)) + Linear(0x1D00) + Data(0x20, Bytes(4, 1)),
                  0x9D000020, 4},
        // A record across an edge of the window keeps the bytes inside it, at both edges.
        RangeCase{"StraddlesTheLowerEdge", Linear(0x1CFF) + Data(0xFFFE, {1, 2, 3, 4}), 0x9D000000, 4},
        RangeCase{"StraddlesTheUpperEdge", Linear(0x1D4F) + Data(0xFFFE, {1, 2, 3, 4}), 0x9D4FFFFC, 4},
        RangeCase{"EndClampedToWindow", Linear(0x1D4F) + Data(0xFFFD, Bytes(3, 9)), 0x9D4FFFFC, 4},
        // The check takes the CRC as records run upward, the gaps as erased; a record that goes
        // back leaves it to the image. Either way it is the CRC of the image (above).
        RangeCase{"GapOfMoreThanAKilobyte", Linear(0x1D00) + Data(1, {1, 2, 3}) + Linear(0x1D01) + Data(0x11, {4, 5}),
                  0x9D000000, 0x10016},
        RangeCase{"RecordGoesBack", Linear(0x1D00) + Data(0x101, {5, 6, 7}) + Data(2, {1, 2}), 0x9D000000, 0x104},
        RangeCase{"BootFlashAfterTheWindow", Linear(0x1D00) + Data(0x21, {1, 2, 3}) + Linear(0x1FC0) + Data(0, Bytes(16, 2)),
                  0x9D000020, 4}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BuildImage, LongRecordsArePlacedAndLaterRecordsStillCovered) {
  // 255 is the most a record's count byte can state. The next record starts at 0x100, which leaves
  // a gap of exactly one byte at 0xFF.
  const Bytes big = test::RandomBytes(255, 3);
  CHexImageFile file = Loaded(Linear(0x1D00) + Data(0, big) + Data(0x100, {0xA1, 0xA2, 0xA3, 0xA4}));
  const CRange range = Build(file);
  EXPECT_EQ(range.length, 0x104u);
  const auto image = file.RangeBytes();
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 255), big);
  EXPECT_EQ(image[0xFF], 0xFF) << "the gap between the records reads as erased flash";
  EXPECT_EQ(image[0x103], 0xA4);
  // Index 1, as the address record comes first; 255 data bytes and 5 others make 260.
  EXPECT_EQ(AllRecords(file)[1].size(), 260u) << "handed out whole to program requests";
}

// Several engines program one file: a copy shares the records and the image, and each engine
// reads them with a cursor of its own.
TEST(HexImageFile, CopiesShareTheImageAndCursorsReadOnTheirOwn) {
  CHexImageFile file = Loaded(Linear(0x1D00) + Data(0, {1, 2}) + Data(2, {3, 4}) + kEof);
  CHexImageFile copy(file);
  // The image is built by whichever of the two is asked first, and the other gets the same block,
  // because a copy shares the image object along with its build-once flag.
  EXPECT_EQ(copy.RangeBytes().data(), file.RangeBytes().data());
  EXPECT_EQ(copy.Records(), file.Records());
  EXPECT_EQ(Build(copy).crc, Build(file).crc);
  CHexRecordCursor first(file);
  CHexRecordCursor second(copy);
  ASSERT_TRUE(first.Rewind());
  ASSERT_TRUE(second.Rewind());
  first.SkipRecord();
  first.SkipRecord();
  EXPECT_EQ(first.LinesRead(), 2);
  EXPECT_EQ(second.LinesRead(), 0);
  // Byte 3 of a record is its type: the second cursor still stands at the address record though
  // the first has passed it.
  EXPECT_EQ(second.PeekRecord()[3], HEX_EXTENDED_LINEAR);
  EXPECT_EQ(AllRecords(copy).size(), 4u);
  EXPECT_FALSE(CHexRecordCursor().Rewind()) << "no file, nothing to read";
}

// Records that go back fill the gaps left before them; what no record covers reads as erased.
TEST(BuildImage, RecordsInAnyOrderLeaveOnlyTheGapsErased) {
  // Traced through the build: the record at 8 fills 0 to 7 with 0xFF first, the one at 1 then
  // overwrites two of those bytes, the one at 12 fills 10 and 11, and the one at 4 lands in the
  // first gap again. The end, 13, gains its remainder of 1, and that last byte is filled after the
  // walk.
  CHexImageFile file = Loaded(Linear(0x1D00) + Data(8, {8, 9}) + Data(1, {1, 2}) + Data(12, {0xC}) + Data(4, {4}) + kEof);
  EXPECT_EQ(Bytes(file.RangeBytes().begin(), file.RangeBytes().end()),
            (Bytes{0xFF, 1, 2, 0xFF, 4, 0xFF, 0xFF, 0xFF, 8, 9, 0xFF, 0xFF, 0xC, 0xFF})) << "13 bytes and their remainder";
}

TEST(BuildImage, StraddlingRecordPlacesOnlyItsBytesInsideTheWindow) {
  CHexImageFile file = Loaded(Linear(0x1CFF) + Data(0xFFFE, {1, 2, 3, 4}) + kEof);
  Build(file);
  // The record starts at 0x1CFFFFFE, so its first two bytes fall below the window. The two that
  // are left end at 0x9D000002, whose remainder of 2 brings the range to 4 bytes.
  EXPECT_EQ(Bytes(file.RangeBytes().begin(), file.RangeBytes().end()), (Bytes{3, 4, 0xFF, 0xFF}));
  EXPECT_EQ(file.Summary().windowBytes, 2u);
  EXPECT_EQ(file.Summary().outsideBytes, 2u);
}

TEST(BuildImage, SummaryCountsWhatVerificationLeavesOut) {
  // Boot flash is the 12 KiB at 0x9FC00000: a record across its end is part boot flash, part
  // outside, and data beyond it is outside too.
  CHexImageFile file =
      Loaded(Linear(0x1FC0) + Data(0, Bytes(16, 2)) + Data(0x2FF8, Bytes(16, 3)) + Linear(0x1D60) +
             Data(0, Bytes(8, 2)) + Linear(0x1D00) + Data(0, Bytes(4, 1)) + Linear(0x1FC1) + Data(0, Bytes(5, 4)) + kEof);
  const CHexSummary& summary = file.Summary();
  // Four address records, five data records and the end-of-file record.
  EXPECT_EQ(summary.records, 10u);
  EXPECT_EQ(summary.dataRecords, 5u);
  EXPECT_EQ(summary.dataBytes, 49u);
  EXPECT_EQ(summary.windowBytes, 4u);
  // Boot flash ends at offset 0x3000, so the record at 0x2FF8 has 8 of its 16 bytes inside.
  EXPECT_EQ(summary.bootFlashBytes, 16u + 8u);
  // The other half of that record, the 8 bytes at 0x1D600000 above the window, and the 5 at
  // 0x1FC10000 past boot flash. With the 4 window bytes and the 24 of boot flash this makes up the
  // 49: each data byte is counted in exactly one of the three.
  EXPECT_EQ(summary.outsideBytes, 8u + 8u + 5u);
}

}  // namespace
}  // namespace flashgate
