// SPDX-License-Identifier: Apache-2.0
// Test: threads
// Test: needs the history (SQLite)
// A station's run as every front end runs it: what Prepare refuses (typed, nothing sent or
// recorded), and each device's turn in its order: its unit's lock, the per-unit step, a started
// row before anything is sent, the ended row when its run ends.
#include "station/station_run.h"

#include <gtest/gtest.h>

#include "fast_timing.h"
#include "history/history_store.h"
#include "image/hex_writer.h"
#include "sim/device_sim.h"
#include "station/unit_lock.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

constexpr int kBlock = 18;

std::vector<CHistoryRow> Rows(const std::string& path) {
  CHistoryStore store;
  std::string error;
  std::vector<CHistoryRow> rows;
  if (store.OpenForReading(path, error)) store.Query(CHistoryFilter{}, rows, error);
  return rows;
}

class CReporter : public CRunReporter {
 public:
  std::function<void(std::size_t)> onStart;
  std::vector<CDeviceResult> ended;
  void DeviceStarted(std::size_t device) override {
    if (onStart) onStart(device);
  }
  void Log(std::size_t, const std::string&) override {}
  void PhaseBegan(std::size_t, ERunPhase) override {}
  void PhaseEnded(std::size_t, const CPhaseSpan&) override {}
  void Progress(std::size_t, const CRunProgress&) override {}
  void DeviceEnded(const CDeviceResult& result) override { ended.push_back(result); }
  void RunFinished(const CRunSummary&, const std::vector<CDeviceResult>&) override {}
};

class StationRunTest : public testing::Test {
 protected:
  CStationRequest Request(const std::string& address) {
    CStationRequest request;
    request.devices = {address};
    request.unit = "SN-S1";
    request.file = m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 40, 18)));
    request.historyPath = m_history;
    request.timing = test::FastTiming();
    return request;
  }
  test::CTempDir m_dir;
  std::string m_history = (m_dir.Path() / "history.sqlite").string();
};

// Each kind of request that cannot run fails before anything is sent, as its kind, naming the
// one device it gave; nothing is recorded.
TEST_F(StationRunTest, ARequestThatCannotRunFailsTypedAndRecordsNothing) {
  const std::string address = test::LoopbackAddress(kBlock, 1);
  struct Case {
    const char* name;
    std::function<void(CStationRequest&)> change;
    EErrorKind kind;
    const char* says;
  };
  const Case cases[] = {
      {"no such file", [](CStationRequest& r) { r.file += ".missing"; }, EErrorKind::File, "cannot open"},
      {"no address", [](CStationRequest& r) { r.devices = {"127.0.18"}; }, EErrorKind::Usage, "invalid device address"},
      {"a trust key that is not there", [&](CStationRequest& r) { r.trust = {m_dir.Path().string() + "/none.pub"}; },
       EErrorKind::Release, "none.pub"},
      {"a line's address with a password",
       [](CStationRequest& r) { r.historyUrl = "postgresql://flash:s3cret@mes.line.example/flashgate"; },
       EErrorKind::LineHistory, "--history-url"},
      {"a history that must be written and cannot",
       [&](CStationRequest& r) {
         r.requireHistory = true;
         r.historyPath = m_dir.Write("a-file", "x") + "/history.sqlite";
       },
       EErrorKind::History, "nothing was sent"},
  };
  for (const Case& c : cases) {
    CStationRequest request = Request(address);
    c.change(request);
    CStationError error;
    EXPECT_EQ(CStationRun::Prepare(std::move(request), error), nullptr) << c.name;
    EXPECT_EQ(error.kind, c.kind) << c.name << ": " << error.detail;
    EXPECT_NE(error.detail.find(c.says), std::string::npos) << c.name << ": " << error.detail;
    EXPECT_EQ(error.detail.find("s3cret"), std::string::npos) << error.detail;
  }
  EXPECT_TRUE(Rows(m_history).empty());
}

// The device's turn, in order: its lock is held and no row is written yet at the per-unit step;
// the started row is there before its first request goes out; its run ends in the ended row.
TEST_F(StationRunTest, EachDevicesTurnTakesItsLockThenItsStartedRowThenItsRun) {
  const std::string address = test::LoopbackAddress(kBlock, 2);
  CDeviceSimOptions options;
  options.address = address;
  options.bootDelayMs = 20;
  CDeviceSim sim(options);
  std::string why;
  ASSERT_TRUE(sim.Start(why)) << why;
  CStationRequest request = Request(address);
  bool lockedAtStep = false;
  std::size_t rowsAtStep = 99;
  request.prepareUnit = [&](CDeviceResult& result) -> std::optional<CUnitRefusal> {
    bool held = false;
    LockHolderNow(test::NetworkAddress(address), held);
    lockedAtStep = held;
    rowsAtStep = Rows(m_history).size();
    EXPECT_EQ(result.unit, "SN-S1");
    return std::nullopt;
  };
  CStationError error;
  auto run = CStationRun::Prepare(std::move(request), error);
  ASSERT_NE(run, nullptr) << error.detail;
  CReporter reporter;
  std::vector<CHistoryRow> rowsAtStart;
  std::size_t sentAtStart = 99;
  reporter.onStart = [&](std::size_t) {
    rowsAtStart = Rows(m_history);
    sentAtStart = sim.Requests().size();
  };
  run->Begin(reporter);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (run->Step(50ms)) ASSERT_LT(std::chrono::steady_clock::now(), until) << "the run never ended";
  EXPECT_TRUE(lockedAtStep) << "the per-unit step comes after the unit's lock";
  EXPECT_EQ(rowsAtStep, 0u) << "and before its started row";
  ASSERT_EQ(rowsAtStart.size(), 1u);
  EXPECT_EQ(rowsAtStart[0].state, "started");
  EXPECT_EQ(sentAtStart, 0u) << "the started row is written before anything is sent";
  ASSERT_EQ(reporter.ended.size(), 1u);
  EXPECT_EQ(reporter.ended[0].outcome, ERunOutcome::Verified);
  const auto rows = Rows(m_history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "ended");
  EXPECT_EQ(rows[0].outcome, "verified");
  EXPECT_EQ(run->FinishLineHistory(), std::nullopt) << "no line's history was named";
  bool held = true;
  LockHolderNow(test::NetworkAddress(address), held);
  EXPECT_FALSE(held) << "the lock went with the device's run";
}

// A refusal at the per-unit step ends the unit before anything is sent: its row says why.
TEST_F(StationRunTest, ARefusalAtThePerUnitStepSendsNothing) {
  const std::string address = test::LoopbackAddress(kBlock, 3);
  CDeviceSimOptions options;
  options.address = address;
  CDeviceSim sim(options);
  std::string why;
  ASSERT_TRUE(sim.Start(why)) << why;
  CStationRequest request = Request(address);
  request.prepareUnit = [](CDeviceResult&) -> std::optional<CUnitRefusal> {
    return CUnitRefusal{"the pool is used up", ERunOutcome::LocalFailure};
  };
  CStationError error;
  auto run = CStationRun::Prepare(std::move(request), error);
  ASSERT_NE(run, nullptr) << error.detail;
  CReporter reporter;
  run->Begin(reporter);
  while (run->Step(50ms)) {
  }
  ASSERT_EQ(reporter.ended.size(), 1u);
  EXPECT_EQ(reporter.ended[0].outcome, ERunOutcome::LocalFailure);
  EXPECT_EQ(reporter.ended[0].reason, "the pool is used up");
  const auto rows = Rows(m_history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state + " " + rows[0].outcome + " " + rows[0].reason, "ended local_failure the pool is used up");
  EXPECT_TRUE(sim.Requests().empty());
}

}  // namespace
}  // namespace flashgate
