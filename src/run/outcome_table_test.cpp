// SPDX-License-Identifier: Apache-2.0
// Test: not on Windows (reads the README by its path in the source tree)
#include "run/outcome_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace flashgate {
namespace {

using O = ERunOutcome;

// The status of a run of many devices is that of the worst, in the documented order.
TEST(OutcomeTable, TheWorstOutcomeGivesTheRunsStatus) {
  struct Case {
    std::vector<O> outcomes;
    int status;
  };
  for (const Case& c : {Case{{}, 0},
                        Case{{O::Verified, O::UpToDate, O::ResetDone, O::Connected}, 0},
                        Case{{O::Verified, O::PartlyVerified}, 5},
                        Case{{O::PartlyVerified, O::NoResponse}, 2},
                        Case{{O::NoResponse, O::VerificationFailed, O::Verified}, 1},
                        Case{{O::VerificationFailed, O::InvalidInput}, 3},
                        Case{{O::NoResponse, O::Busy, O::VerificationFailed}, 6},
                        Case{{O::Busy, O::InvalidInput}, 3},
                        Case{{O::InvalidInput, O::PortFailed}, 4},
                        Case{{O::LocalFailure, O::NotStarted}, 130},
                        Case{{O::Verified, O::Interrupted}, 130}}) {
    std::vector<int> codes;
    for (const O outcome : c.outcomes) codes.push_back(ExitCodeFor(outcome));
    EXPECT_EQ(RunExitCode(codes), c.status) << ::testing::PrintToString(codes);
  }
  EXPECT_EQ(RunExitCode({0, 143, 4}), 143) << "the stop's own status";
}

// Every outcome that can be printed has one name, and the README's result row lists it: the
// table is the contract scripts read.
TEST(OutcomeTable, EveryOutcomeIsNamedOnceAndDocumented) {
  std::ifstream readme(std::string(FLASHGATE_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  std::string resultRow;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("| `result` |", 0) == 0) resultRow = line;
  }
  ASSERT_FALSE(resultRow.empty()) << "the README's JSON table has no result row";
  std::set<std::string> names;
  for (const COutcomeRow& row : AllOutcomes()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
    EXPECT_NE(resultRow.find(std::string("`") + row.name + "`"), std::string::npos) << row.name << " is not in the README";
    EXPECT_EQ(row.success, row.exitCode == kExitSuccess) << row.name;
    EXPECT_EQ(OutcomeRow(row.outcome).name, row.name);
  }
  EXPECT_EQ(names.size(), 15u) << "every ERunOutcome has its row";
}

// Words that say only what is true: an interrupted check erased nothing, an interrupted erase
// left no verified application; info speaks of the boot loader.
TEST(OutcomeTable, WordsFollowTheCommandAndThePhase) {
  EXPECT_EQ(InterruptedMessage(ERunPhase::Checking),
            "Interrupted while checking what the device holds: nothing was erased; the device is left in its boot loader");
  EXPECT_EQ(InterruptedMessage(ERunPhase::Programming),
            "Interrupted while programming: the device is left in its boot loader without a verified application; "
            "program it again");
  COutcomeFacts info;
  info.command = ECommand::Info;
  info.device = "127.0.0.9";
  EXPECT_EQ(FailureReason(O::NoResponse, info),
            "no response from the boot loader at 127.0.0.9: a unit running its application does not answer info; "
            "flashgate reset (or program) brings its boot loader up");
  EXPECT_EQ(ResultLine(O::NoResponse, info), "Result: failed: no response from the boot loader");
  info.detail = "Network is unreachable";
  EXPECT_EQ(FailureReason(O::NoResponse, info), "could not send to the boot loader at 127.0.0.9: Network is unreachable");
  COutcomeFacts verify;
  verify.command = ECommand::Verify;
  verify.report.fileCrc = 0x67E8;
  verify.report.bootFlashBytes = 3072;
  EXPECT_EQ(ResultLine(O::PartlyVerified, verify),
            "Result: the device holds what it can check of this firmware (CRC 0x67E8); 3,072 bytes of boot flash "
            "cannot be checked; it was started");
  EXPECT_TRUE(FailureReason(O::Verified, verify).empty());

  // A reply that lacked what was asked for says so, never that something differed.
  COutcomeFacts program;
  program.device = "127.0.0.9";
  program.report.mismatch = CVerifyMismatch{};
  EXPECT_EQ(ResultLine(O::VerificationFailed, program),
            "Result: failed: the device's verify reply carried no CRC; the application was not started");
  program.silentAfterErase = true;
  EXPECT_EQ(FailureReason(O::NoResponse, program),
            "no response from the device at 127.0.0.9: it answered the erase, then stopped answering");
  info.detail.clear();
  EXPECT_EQ(ResultLine(O::Connected, info), "Result: a boot loader is running; its reply carried no version");
  info.loaderVersion = "1.2";
  EXPECT_EQ(ResultLine(O::Connected, info), "Result: boot loader 1.2 is running");
}

// A run that verified over a link that lost many datagrams says so, so a bad cable is found
// before it fails a run; a few losses, or re-sends the device answered too, say nothing.
TEST(OutcomeTable, AVerifiedRunOverABadLinkSaysSo) {
  COutcomeFacts facts;
  facts.report.fileCrc = 0x9829;
  facts.requests = 6000;
  facts.lost = kManyResends - 1;
  EXPECT_EQ(WindowResultText(O::Verified, facts, 2.0), "Verified: CRC 0x9829, 2.0 s; the new firmware was started");
  facts.lost = 312;
  EXPECT_EQ(WindowResultText(O::Verified, facts, 2.0),
            "Verified: CRC 0x9829, 2.0 s; the new firmware was started; the link lost 312 of 6,000 requests or their "
            "replies: check the cable and the switch");
  EXPECT_EQ(ResultLine(O::Verified, facts),
            "Result: success: the device verified the firmware (CRC 0x9829) and was started; the link lost 312 of "
            "6,000 requests or their replies: check the cable and the switch");
}

}  // namespace
}  // namespace flashgate
