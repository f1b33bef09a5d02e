// SPDX-License-Identifier: Apache-2.0
#include "ui/shift_tally.h"

#include <gtest/gtest.h>

#include "platform/station.h"

namespace flashgate {
namespace {

// A unit's run as the window sees it end; begun: something was sent (it has a phase).
CDeviceResult Ran(ECommand command, ERunOutcome outcome, const std::string& unit, bool begun = true) {
  CDeviceResult result;
  result.command = command;
  result.outcome = outcome;
  result.device = "127.0.0.11";
  result.unit = unit;
  result.startedAt = std::chrono::system_clock::now();
  if (begun) result.phases.push_back({"reboot", 0.0, 0.1, false});
  return result;
}

// Each unit counts once, by its latest result: failed twice then passed is one unit passed and
// retried; one stopped is stopped, not failed; a run without a serial is a unit of its own; a
// declined question, a refused file, a unit another run held and a reset are no unit at all.
TEST(ShiftTally, CountsEachUnitByItsLatestResult) {
  struct Attempt {
    ECommand command;
    ERunOutcome outcome;
    std::string unit;
    bool begun;
  };
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
    std::string summary;
  };
  const ECommand p = ECommand::Program;
  const std::vector<Case> cases = {
      {"none", {}, "This shift: no unit yet"},
      {"failed twice, then passed",
       {{p, ERunOutcome::NoResponse, "SN-1", true}, {p, ERunOutcome::NoResponse, "sn-1 ", true},
        {p, ERunOutcome::Verified, "SN-1", true}},
       "This shift: 1 passed, 0 failed; 1 retried"},
      {"two units failed twice each",
       {{p, ERunOutcome::NoResponse, "SN-1", true}, {p, ERunOutcome::NoResponse, "SN-2", true},
        {p, ERunOutcome::VerificationFailed, "SN-1", true}, {p, ERunOutcome::NoResponse, "SN-2", true}},
       "This shift: 0 passed, 2 failed; 2 retried"},
      {"stopped",
       {{p, ERunOutcome::Verified, "SN-1", true}, {p, ERunOutcome::Interrupted, "SN-2", false}},
       "This shift: 1 passed, 0 failed, 1 stopped"},
      {"passed, then failed again",
       {{p, ERunOutcome::Verified, "SN-1", true}, {p, ERunOutcome::VerificationFailed, "SN-1", true}},
       "This shift: 0 passed, 1 failed; 1 retried"},
      {"no serial: each run a unit",
       {{ECommand::Verify, ERunOutcome::Verified, "", true}, {ECommand::Verify, ERunOutcome::Verified, "", true}},
       "This shift: 2 passed, 0 failed"},
      {"never started",
       {{p, ERunOutcome::InvalidInput, "SN-1", false}, {p, ERunOutcome::LocalFailure, "SN-2", false},
        {p, ERunOutcome::NotStarted, "SN-3", false}, {p, ERunOutcome::Busy, "SN-4", false},
        {ECommand::Reset, ERunOutcome::ResetDone, "SN-5", true}},
       "This shift: no unit yet"},
  };
  for (const Case& c : cases) {
    CShiftTally shift;
    for (const Attempt& a : c.attempts) shift.Add(Ran(a.command, a.outcome, a.unit, a.begun));
    EXPECT_EQ(shift.Summary(), c.summary) << c.name;
  }
}

// The last runs, newest first, with their words; a reset starts the shift again.
TEST(ShiftTally, ShowsTheLastRunsNewestFirst) {
  CShiftTally shift;
  shift.Add(Ran(ECommand::Program, ERunOutcome::NoResponse, "SN-2"));
  CDeviceResult unrecorded = Ran(ECommand::Verify, ERunOutcome::Verified, "");
  unrecorded.notRecorded = "disk full";
  shift.Add(unrecorded);
  ASSERT_EQ(shift.Recent().size(), 2u);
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

// The picture of the shift: each unit in the hour of its latest run, passed or failed; the
// failed units by their outcome, most first. A unit that failed at 13:xx and passed at 14:xx
// is one passed unit at 14:00 and no failure.
TEST(ShiftTally, ThePictureCountsUnitsByHourAndFailuresByCause) {
  const std::int64_t hour = platform::LocalHourStart(1798790400);  // some hour, on this computer's clock
  const auto at = [&](ERunOutcome outcome, const std::string& unit, std::int64_t seconds) {
    CDeviceResult result = Ran(ECommand::Program, outcome, unit);
    result.startedAt = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    return result;
  };
  CShiftTally shift;
  shift.Add(at(ERunOutcome::NoResponse, "SN-1", hour + 600));
  shift.Add(at(ERunOutcome::Verified, "SN-1", hour + 3600 + 60));
  shift.Add(at(ERunOutcome::NoResponse, "SN-2", hour + 3600 + 120));
  shift.Add(at(ERunOutcome::NoResponse, "SN-3", hour + 3600 + 180));
  shift.Add(at(ERunOutcome::VerificationFailed, "SN-4", hour + 900));
  shift.Add(at(ERunOutcome::Verified, "SN-5", hour + 1200));
  shift.Add(at(ERunOutcome::Interrupted, "SN-6", hour + 1300));
  const auto hours = shift.ByHour();
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(hours[0].hourStart, hour);
  EXPECT_EQ(hours[0].passed, 1u);  // SN-5
  EXPECT_EQ(hours[0].failed, 1u);  // SN-4; SN-1 counts where it passed, SN-6 was stopped
  EXPECT_EQ(hours[1].hourStart, hour + 3600);
  EXPECT_EQ(hours[1].passed, 1u);
  EXPECT_EQ(hours[1].failed, 2u);
  const auto causes = shift.FailuresByCause();
  ASSERT_EQ(causes.size(), 2u);
  EXPECT_EQ(causes[0].outcome, "no response");
  EXPECT_EQ(causes[0].units, 2u);
  EXPECT_EQ(causes[1].units, 1u);
}

// The whole line's shift from its history's rows, which come from every station and in no
// particular order: a unit that failed at one station and passed later at another is one
// passed unit; rows of runs never begun, of resets and of runs still under way are no unit.
TEST(ShiftTally, TheLinesRowsAreCountedAsTheWindowCountsItsRuns) {
  const auto row = [](const char* command, const char* outcome, const char* unit, const char* host,
                      const char* phases = R"([{"phase":"erasing"}])", const char* state = "ended") {
    CHistoryRow each;
    each.command = command;
    each.outcome = outcome;
    each.unit = unit;
    each.host = host;
    each.device = "127.0.0.11";
    each.phases = phases;
    each.state = state;
    return each;
  };
  CShiftTally line;
  line.Add(row("program", "verified", "SN-1", "station-b"), 2000);
  line.Add(row("program", "no_response", "sn-1", "station-a"), 1000);
  line.Add(row("program", "verification_failed", "SN-2", "station-a"), 1500);
  line.Add(row("program", "invalid_input", "SN-3", "station-a", "[]"), 1600);
  line.Add(row("reset", "reset_sent", "SN-4", "station-b"), 1700);
  line.Add(row("program", "", "SN-5", "station-b", "[]", "started"), 1800);
  line.Add(row("program", "interrupted", "SN-6", "station-b", "[]"), 1900);
  EXPECT_EQ(line.Summary(), "This shift: 1 passed, 1 failed, 1 stopped; 1 retried");
  ASSERT_EQ(line.FailuresByCause().size(), 1u);
  EXPECT_EQ(line.FailuresByCause()[0].outcome, "verification failed");
}

}  // namespace
}  // namespace flashgate
