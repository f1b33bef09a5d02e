// SPDX-License-Identifier: Apache-2.0
#include "ui/unit_table.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

std::vector<CTarget> Targets(int count) {
  std::vector<CTarget> targets;
  for (int i = 0; i < count; ++i) targets.push_back({"127.0.0." + std::to_string(11 + i), 0, "SN-" + std::to_string(i)});
  return targets;
}

CDeviceResult Ended(std::size_t device, ERunOutcome outcome) {
  CDeviceResult result;
  result.index = device;
  result.outcome = outcome;
  return result;
}

// Retry runs the failed rows only, as devices 0, 1, ... of its own: each result lands on the
// unit it is for, and the rows not run keep theirs. A list changed since has no results, so
// Retry can never run a unit of an earlier list.
TEST(UnitTable, RetryRunsExactlyTheFailedUnitsAndEachResultLandsOnItsRow) {
  CUnitTable units;
  units.SetTargets(Targets(4));
  ASSERT_EQ(units.BeginRun(units.AllRows()).size(), 4u);
  for (std::size_t device = 0; device < 4; ++device) {
    units.Started(device);
    units.Ended(Ended(device, device % 2 == 1 ? ERunOutcome::NoResponse : ERunOutcome::Verified));
  }
  EXPECT_EQ(units.FailedRows(), (std::vector<std::size_t>{1, 3}));

  const std::vector<CTarget> retried = units.BeginRun(units.FailedRows());
  ASSERT_EQ(retried.size(), 2u);
  EXPECT_EQ(retried[0].unit, "SN-1");
  EXPECT_EQ(retried[1].unit, "SN-3");
  EXPECT_FALSE(units.Row(1).result) << "a row run again starts without its old result";
  EXPECT_TRUE(units.Row(0).result) << "a row not run keeps its result";
  units.Ended(Ended(1, ERunOutcome::Verified));  // the retry's second device: row 3
  units.Ended(Ended(0, ERunOutcome::VerificationFailed));
  EXPECT_EQ(units.Row(3).result->outcome, ERunOutcome::Verified);
  EXPECT_EQ(units.Row(1).result->outcome, ERunOutcome::VerificationFailed);
  const CUnitTable::CTally tally = units.Tally();
  EXPECT_EQ(tally.known, 4u);
  EXPECT_EQ(tally.succeeded, 3u);
  EXPECT_EQ(tally.failed, (std::vector<std::size_t>{1}));

  std::vector<CTarget> edited = Targets(5);
  units.SetTargets(edited);
  EXPECT_TRUE(units.FailedRows().empty()) << "no result speaks of the new list yet";
  EXPECT_EQ(units.Tally().known, 0u);
}

// The run's own devices make its progress: what ended counts whole, what runs by the bytes it sent.
TEST(UnitTable, ARunsProgressIsItsOwnDevices) {
  CUnitTable units;
  units.SetTargets(Targets(3));
  units.BeginRun({0, 2});
  units.Started(0);
  units.Started(1);
  units.Progressed(1, {ERunPhase::Programming, 50, 100, EProgressUnit::Bytes});
  units.Progressed(0, {ERunPhase::Erasing, 1, 3, EProgressUnit::Sends});
  CUnitTable::CRunCounts counts = units.RunCounts();
  EXPECT_EQ(counts.devices, 2u);
  EXPECT_EQ(counts.running, 2u);
  EXPECT_DOUBLE_EQ(counts.done, 0.5) << "a wait is no work done";
  units.Ended(Ended(0, ERunOutcome::Verified));
  counts = units.RunCounts();
  EXPECT_EQ(counts.ended, 1u);
  EXPECT_DOUBLE_EQ(counts.done, 1.5);
}

}  // namespace
}  // namespace flashgate
