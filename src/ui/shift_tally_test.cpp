// SPDX-License-Identifier: Apache-2.0
#include "ui/shift_tally.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

CDeviceResult Ran(ECommand command, ERunOutcome outcome, const std::string& unit) {
  CDeviceResult result;
  result.command = command;
  result.outcome = outcome;
  result.device = "127.0.0.11";
  result.unit = unit;
  result.startedAt = std::chrono::system_clock::now();
  return result;
}

// The shift counts the units this window ran, newest first, and a reset starts it again; a
// reset of a unit, a unit never started and one another run held are no unit passed or failed.
TEST(ShiftTally, CountsTheUnitsThatRanHere) {
  CShiftTally shift;
  EXPECT_EQ(shift.Summary(), "This shift: no unit yet");
  shift.Add(Ran(ECommand::Program, ERunOutcome::Verified, "SN-1"));
  shift.Add(Ran(ECommand::Program, ERunOutcome::NoResponse, "SN-2"));
  CDeviceResult unrecorded = Ran(ECommand::Verify, ERunOutcome::Verified, "");
  unrecorded.notRecorded = "disk full";
  shift.Add(unrecorded);
  for (const ERunOutcome outcome : {ERunOutcome::NotStarted, ERunOutcome::Busy}) shift.Add(Ran(ECommand::Program, outcome, "SN-3"));
  shift.Add(Ran(ECommand::Reset, ERunOutcome::ResetDone, "SN-4"));
  EXPECT_EQ(shift.Summary(), "This shift: 2 passed, 1 failed");
  ASSERT_EQ(shift.Recent().size(), 3u);
  EXPECT_NE(shift.Recent()[0].text.find("  127.0.0.11: verified, not recorded"), std::string::npos) << shift.Recent()[0].text;
  EXPECT_NE(shift.Recent()[1].text.find("  SN-2 at 127.0.0.11: no response"), std::string::npos) << shift.Recent()[1].text;
  EXPECT_FALSE(shift.Recent()[1].passed);
  for (int i = 0; i < 20; ++i) shift.Add(Ran(ECommand::Program, ERunOutcome::Verified, "SN-" + std::to_string(10 + i)));
  EXPECT_EQ(shift.Recent().size(), CShiftTally::kRecent);
  EXPECT_NE(shift.Recent()[0].text.find("SN-29"), std::string::npos);
  shift.Reset();
  EXPECT_EQ(shift.Summary(), "This shift: no unit yet");
  EXPECT_TRUE(shift.Recent().empty());
}

}  // namespace
}  // namespace flashgate
