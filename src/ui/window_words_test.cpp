// SPDX-License-Identifier: Apache-2.0
#include "ui/window_words.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

// One unit's tile after a run that ended so.
CTileWords OneUnit(const CDeviceResult& result, int attempt = 1, const CUnitPast& past = {}) {
  CUnitTable units;
  units.SetTargets({{"127.0.0.7", 0x7F000007, "SN-7"}});
  units.BeginRun({0});
  units.Started(0);
  units.Ended(result);
  return ResultWords(units, "fw.hex", result.elapsedS, attempt, past);
}

CDeviceResult Ended(ERunOutcome outcome) {
  CDeviceResult result;
  result.device = "127.0.0.7";
  result.unit = "SN-7";
  result.outcome = outcome;
  result.loaderAnswered = true;
  result.loaderVersion = "1.2";
  result.elapsedS = 1.5;
  result.report.fileCrc = 0x9829;
  result.phases.push_back({"verifying", 1.0, 0.5, false});
  return result;
}

// The headline is a few words for a glance from the next bench; the whole sentence, CRCs and
// all, leads the detail in the normal size, and nothing on the tile claims more than it holds.
TEST(WindowWords, AFewWordsAboveTheWholeResult) {
  struct Case {
    const char* name;
    CDeviceResult result;
    int attempt;
    const char* headline;
    const char* detailStart;
    bool success;
  };
  CDeviceResult lossy = Ended(ERunOutcome::Verified);
  lossy.requests = 6000;
  lossy.resends = 312;
  CDeviceResult unrecorded = Ended(ERunOutcome::Verified);
  unrecorded.notRecorded = "database is locked";
  CDeviceResult mismatch = Ended(ERunOutcome::VerificationFailed);
  mismatch.report.mismatch = CVerifyMismatch{};
  mismatch.report.mismatch->wholeRange = true;
  mismatch.report.mismatch->deviceCrc = 0x1234;
  mismatch.report.mismatch->range.crc = 0x9829;
  const Case cases[] = {
      {"verified", Ended(ERunOutcome::Verified), 1, "Verified", "Verified: CRC 0x9829, 1.5 s; the new firmware was started.\n"
                                                                "unit SN-7 at 127.0.0.7 \u00b7 fw.hex; 1.5 s; boot loader 1.2", true},
      {"over a lossy link", lossy, 1, "Verified \u2014 the link is losing packets",
       "Verified: CRC 0x9829, 1.5 s; the new firmware was started; the link lost 312 of 6,000", true},
      {"not recorded", unrecorded, 1, "Not recorded: Verified", "The run history could not be written (database is locked)",
       false},
      {"second attempt", mismatch, 2, "Verification failed", "Verification failed: the device's CRC is 0x1234", false},
  };
  for (const Case& c : cases) {
    const CTileWords words = OneUnit(c.result, c.attempt);
    EXPECT_EQ(words.headline, c.headline) << c.name;
    EXPECT_EQ(words.detail.rfind(c.detailStart, 0), 0u) << c.name << ": " << words.detail;
    EXPECT_EQ(words.success, c.success) << c.name;
    EXPECT_EQ(words.detail.find("Attempt 2") != std::string::npos, c.attempt == 2) << c.name;
  }
  EXPECT_NE(OneUnit(mismatch, 2, {true, false}).detail.find("Next: set the unit aside for repair"), std::string::npos);
  // Not recorded is no success, but the unit's run did not stop half way: the bar is full and
  // no phase is named as where it stopped.
  const CTileWords notRecorded = OneUnit(unrecorded);
  EXPECT_EQ(notRecorded.status, "Done, but not recorded");
  EXPECT_EQ(notRecorded.barFraction, 1.0);
  EXPECT_EQ(notRecorded.detail.find("stopped while"), std::string::npos) << notRecorded.detail;
  EXPECT_NE(OneUnit(mismatch).detail.find("stopped while verifying"), std::string::npos);
}

}  // namespace
}  // namespace flashgate

namespace flashgate {
namespace {

// A fingerprint is grouped so a narrow window can wrap it; other hex (a digest of 40, a CRC) is
// left as it is.
TEST(WindowWords, KeyFingerprintsAreGroupedToWrap) {
  const std::string key = "2357d102a96a8e30a4af688009670b00445627dd61efc42f5b814548a0c43a3e";
  EXPECT_EQ(WrappableKeys("signed by key " + key + ", which"),
            "signed by key 2357d102a96a8e30 a4af688009670b00 445627dd61efc42f 5b814548a0c43a3e, which");
  EXPECT_EQ(WrappableKeys("CRC 0xA270, " + key.substr(0, 40)), "CRC 0xA270, " + key.substr(0, 40));
}

// Enter and Retry each say which unit they program, whatever was scanned when.
TEST(WindowWords, EnterAndRetrySayWhichUnitTheyProgram) {
  struct Case {
    CEnterFacts facts;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {{"SN-3002", "127.0.0.11", "SN-3001", 0, 0, false}, "Enter programs SN-3002 \u00b7 Retry SN-3001"},
      {{"SN-3001", "127.0.0.11", "SN-3001", 0, 0, false}, "Enter and Retry program SN-3001"},
      {{"", "127.0.0.11", "", 0, 0, false}, "Enter programs 127.0.0.11"},
      {{"", "", "", 0, 0, false}, ""},
      {{"SN-2999", "127.0.0.11", "", 0, 0, true}, "SN-2999 waits: Enter programs it once this run ends"},
      {{"SN-2999", "", "", 0, 4, true}, "SN-2999 waits: Enter gives it to the selected row once this run ends"},
      {{"", "127.0.0.11", "", 0, 0, true}, ""},
      {{"SN-7", "", "", 2, 4, false}, "Enter gives SN-7 to the selected row \u00b7 Retry runs the 2 units that did not succeed"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnterHintWords(c.facts), c.hint) << c.facts.serial << " " << c.facts.running;
}

}  // namespace
}  // namespace flashgate
