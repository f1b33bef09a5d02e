// SPDX-License-Identifier: Apache-2.0
#include "sequence/verify_report.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

// Pins down the exact English wording of verification results and the order in which the facts
// decide them. One parameterized suite compares complete sentences for typical reports, while a
// table of flag combinations checks the ranking and the second clause. Both build their reports
// through the same helper and then set what it does not cover. The texts are compared literally,
// so a change of wording in the code needs the same change here.
TEST(VerifyReport, CountsHaveThousandsSeparators) {
  EXPECT_EQ(WithThousands(0), "0");
  EXPECT_EQ(WithThousands(999), "999");
  EXPECT_EQ(WithThousands(3072), "3,072");
  EXPECT_EQ(WithThousands(5242880), "5,242,880");
}

// The values below fill this by position: name, report, unchecked bytes, failure text. GoogleTest
// makes name part of the test's name, so it must be unique and hold no spaces or punctuation.
struct TextCase {
  const char* name;
  CVerifyReport report;
  std::string unchecked;
  std::string failure;
};

class VerifyReportTexts : public testing::TestWithParam<TextCase> {};

// Each names only what was checked and found, and what could not be.
TEST_P(VerifyReportTexts, SayWhatWasFound) {
  EXPECT_EQ(UncheckedBytesText(GetParam().report), GetParam().unchecked);
  EXPECT_EQ(VerifyFailureText(GetParam().report), GetParam().failure);
}

// The lag is 300 ms even when skip is false. That does no harm to the expected texts, since the
// lag is printed only when lateCopySeen is set.
CVerifyReport Report(std::uint64_t boot, std::uint64_t outside, std::optional<CVerifyMismatch> mismatch, bool skip) {
  CVerifyReport report;
  report.bootFlashBytes = boot;
  report.outsideBytes = outside;
  report.mismatch = mismatch;
  report.lateCopySeen = skip;
  report.longestCopyLagMs = 300.0;
  return report;
}

// Between them the cases reach each verdict except None, which the ordering test below covers.
// LostBootFrame and PassedBlock differ in what was left unchecked: with no such bytes, the
// sentence speaks of blocks asked for before.
INSTANTIATE_TEST_SUITE_P(
    Reports, VerifyReportTexts,
    testing::Values(
        TextCase{"WholeRange", Report(0, 0, CVerifyMismatch{{0x9D000000, 64, 0x1234}, true, 0x4321}, false), "",
                 "the device's CRC is 0x4321, the file's is 0x1234"},
        TextCase{"Block", Report(3072, 0, CVerifyMismatch{{0x9D004FEC, 4092, 0x1234}, false, 0x4321}, false),
                 "3,072 bytes of boot flash",
                 "the whole range's CRC matched, but the block at 0x9D004FEC (4,092 bytes) differs: the device's CRC "
                 "is 0x4321, the file's is 0x1234"},
        TextCase{"NoCrc", Report(0, 16, CVerifyMismatch{{0x9D000000, 64, 0x1234}, true, std::nullopt}, false),
                 "16 bytes outside the program-flash window", "the device's verify reply carried no CRC"},
        TextCase{"LostBootFrame", Report(3072, 16, std::nullopt, true),
                 "3,072 bytes of boot flash and 16 bytes outside the program-flash window",
                 "the device's CRC matched, but replies came back up to 300.0 ms after their request, later than the "
                 "link waited before the frames of 3,072 bytes of boot flash and 16 bytes outside the program-flash window: that "
                 "a copy answered one of them cannot be ruled out"},
        TextCase{"PassedBlock", Report(0, 0, std::nullopt, true), "",
                 "the device's CRC matched, but replies came back up to 300.0 ms after their request, later than the "
                 "link waited before the blocks whose CRC was asked for before: that a copy answered one of them "
                 "cannot be ruled out"},
        // Frames from the device's port that never stop: no lag to tell, only that the wait gave up.
        TextCase{"NeverQuiet", [] {
                   // Report() can set only the late-copy flag, so the cut-short wait is switched
                   // on by hand with that flag left false. With both set, the late reply would win
                   // and this text would never appear.
                   CVerifyReport report = Report(3072, 0, std::nullopt, false);
                   report.quietCutShort = true;
                   report.longestCopyLagMs = 0.0;
                   return report;
                 }(),
                 "3,072 bytes of boot flash",
                 "the device's CRC matched, but frames kept coming from the device, so the link never went quiet "
                 "before the frames of 3,072 bytes of boot flash: the wait for quiet hit its limit, and that a stray "
                 "reply answered one of them cannot be ruled out"}),
    [](const auto& param) { return std::string(param.param.name); });

// One reason from the facts, in a fixed order: a CRC that does not match outranks every doubt
// the waits left, and is never called a match; of the doubts, a late reply outranks a wait cut
// short. The other facts follow as a second clause.
TEST(VerifyReport, TheReasonFollowsTheFactsInAFixedOrder) {
  // The first three flags are the input and the rest is what must come out. The rows run through
  // all eight combinations of the flags.
  struct Case {
    bool mismatch;
    bool late;
    bool cut;
    EVerifyFailure failure;
    const char* starts;
    const char* also;  // the second clause, where there is one
  };
  const Case cases[] = {
      {false, false, false, EVerifyFailure::None, "verification failed", nullptr},
      {false, true, false, EVerifyFailure::LateReply, "the device's CRC matched, but replies came back", nullptr},
      {false, false, true, EVerifyFailure::WaitCutShort, "the device's CRC matched, but frames kept coming", nullptr},
      {false, true, true, EVerifyFailure::LateReply, "the device's CRC matched, but replies came back", nullptr},
      {true, false, false, EVerifyFailure::RangeMismatch, "the device's CRC is 0x8741, the file's is 0x3428", nullptr},
      {true, true, false, EVerifyFailure::RangeMismatch, "the device's CRC is 0x8741, the file's is 0x3428",
       "; also, replies came back up to 300.0 ms"},
      {true, false, true, EVerifyFailure::RangeMismatch, "the device's CRC is 0x8741, the file's is 0x3428",
       "; also, frames kept coming"},
      {true, true, true, EVerifyFailure::RangeMismatch, "the device's CRC is 0x8741, the file's is 0x3428",
       "; also, replies came back"},
  };
  for (const Case& c : cases) {
    // The 3,072 boot flash bytes give the doubts something to name, so the late and cut-short
    // sentences speak of frames rather than blocks.
    CVerifyReport report = Report(3072, 0, std::nullopt, c.late);
    report.quietCutShort = c.cut;
    // A whole-range mismatch with a device CRC, so the verdict must be RangeMismatch whatever the
    // other two flags say.
    if (c.mismatch) report.mismatch = CVerifyMismatch{{0x9D000000, 64, 0x3428}, true, 0x8741};
    const std::string text = VerifyFailureText(report);
    SCOPED_TRACE(text);
    EXPECT_EQ(VerifyFailureOf(report), c.failure);
    EXPECT_EQ(CrcMismatched(report), c.mismatch);
    // Finding the text at position 0 with rfind is a starts-with test, so the main reason must
    // come first in the sentence.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u);
    // The second clause is joined with a semicolon, "; also, ", so a comma in front of "also"
    // would mean the joint has changed.
    EXPECT_EQ(text.find(", also"), std::string::npos);
    if (c.also != nullptr) {
      EXPECT_NE(text.find(c.also), std::string::npos);
    }
    if (c.mismatch) {
      // Holds for a whole-range mismatch only: the text for a differing block rightly says that
      // the whole range's CRC matched.
      EXPECT_EQ(text.find("matched"), std::string::npos) << "a CRC that differs never reads as a match";
    }
  }
}

}  // namespace
}  // namespace flashgate
