// SPDX-License-Identifier: Apache-2.0
// Test: threads
// The run driver through a reporter that records its events: every device ends exactly once,
// the engines that exist never outnumber jobs, and Cancel() ends a run where it stands.
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fast_timing.h"
#include "image/hex_writer.h"
#include "sim/device_sim.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

constexpr int kBlock = 8;

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

// What an engine and its unit hold: sockets, wake-up timers and unit locks. A descriptor of
// another kind that another part of the process has open for a moment (a sanitizer's runtime, the
// C library) is no engine's; once, under AddressSanitizer on a loaded machine, one more than the
// engines could hold was counted while every engine, socket and lock was where it should be.
std::size_t EngineDescriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
    count += target.starts_with("socket:") || target == "anon_inode:[timerfd]" || target.ends_with(".lock");
  }
  return count;
}

// Records what it is told, and at every event how many engines and descriptors exist.
class CRecordingReporter : public CRunReporter {
 public:
  void DeviceStarted(std::size_t device) override {
    Sample();
    started.push_back(device);
  }
  void Log(std::size_t device, const std::string& text) override {
    Sample();
    logs.emplace_back(device, text);
  }
  void PhaseBegan(std::size_t, ERunPhase phase) override { phases.push_back(phase); }
  void PhaseEnded(std::size_t, const CPhaseSpan&) override { Sample(); }
  void Progress(std::size_t, const CRunProgress&) override { Sample(); }
  void DeviceEnded(const CDeviceResult& result) override {
    Sample();
    ended.push_back(result);
  }
  void RunFinished(const CRunSummary& run, const std::vector<CDeviceResult>& results) override {
    ++finished;
    summary = run;
    finalResults = results;
  }

  const CRunDriver* driver = nullptr;
  std::vector<std::size_t> started;
  std::vector<std::pair<std::size_t, std::string>> logs;
  std::vector<ERunPhase> phases;
  std::vector<CDeviceResult> ended;
  std::vector<CDeviceResult> finalResults;
  CRunSummary summary;
  int finished = 0;
  std::size_t mostRunning = 0;
  std::size_t mostDescriptors = 0;

 private:
  void Sample() {
    if (driver != nullptr) mostRunning = std::max(mostRunning, driver->Running());
    mostDescriptors = std::max(mostDescriptors, EngineDescriptors());
  }
};

std::vector<CTarget> Targets(int first, int count) {
  std::vector<CTarget> targets;
  for (int host = first; host < first + count; ++host) {
    const std::string text = test::LoopbackAddress(kBlock, host);
    targets.push_back({text, test::NetworkAddress(text), {}});
  }
  return targets;
}

std::size_t Count(const std::vector<CDeviceResult>& results, ERunOutcome outcome) {
  return static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [&](const CDeviceResult& r) { return r.outcome == outcome; }));
}

// Three simulated devices and three silent addresses, two at a time: each device ends once, in
// its own way, and no more than two engines (two sockets, two wake-ups) ever exist.
TEST(RunDriver, EveryDeviceEndsOnceAndEnginesFollowJobs) {
  std::vector<std::unique_ptr<CDeviceSim>> sims;
  const std::vector<CTarget> targets = Targets(1, 6);
  for (int i = 0; i < 3; ++i) {
    CDeviceSimOptions options;
    options.address = targets[static_cast<std::size_t>(i) * 2].text;
    options.bootDelayMs = 20;
    options.eraseTimeMs = 5;
    sims.push_back(std::make_unique<CDeviceSim>(options));
    std::string error;
    ASSERT_TRUE(sims.back()->Start(error)) << error;
  }
  test::CTempDir dir;
  CHexImageFile file;
  ASSERT_TRUE(file.Load(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 64, 3)))));
  CRunPlan plan;
  plan.targets = targets;
  plan.file = &file;
  plan.timing = test::FastTiming();
  plan.jobs = 2;
  CRecordingReporter reporter;
  const std::size_t descriptorsBefore = OpenDescriptors();
  const std::size_t engineDescriptorsBefore = EngineDescriptors();
  CRunDriver driver(plan, reporter);
  reporter.driver = &driver;
  const auto start = std::chrono::steady_clock::now();
  while (driver.Step(50ms)) ASSERT_LT(std::chrono::steady_clock::now() - start, 30s) << "the run never ended";

  EXPECT_EQ(reporter.started, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5})) << "list order";
  ASSERT_EQ(reporter.ended.size(), 6u) << "each device ends exactly once";
  std::vector<std::size_t> endedIndices;
  for (const CDeviceResult& result : reporter.ended) endedIndices.push_back(result.index);
  std::sort(endedIndices.begin(), endedIndices.end());
  EXPECT_EQ(endedIndices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(reporter.finished, 1);
  EXPECT_FALSE(driver.Step(0ms)) << "a run that is over stays over";
  EXPECT_EQ(reporter.finished, 1);
  for (std::size_t i = 0; i < 6; ++i) {
    const CDeviceResult& result = reporter.finalResults[i];
    EXPECT_EQ(result.index, i);
    EXPECT_EQ(result.outcome, i % 2 == 0 ? ERunOutcome::Verified : ERunOutcome::NoResponse) << result.device;
    EXPECT_EQ(result.file, file.Path());
    EXPECT_EQ(result.report.fileCrc, file.Range().crc);
    if (i % 2 == 0) {
      EXPECT_EQ(result.deviceCrc, file.Range().crc);
      EXPECT_EQ(result.loaderVersion, "1.2");
      EXPECT_TRUE(result.reason.empty());
      EXPECT_GE(result.phases.size(), 4u) << "waiting, erasing, programming, verifying";
    } else {
      EXPECT_EQ(result.reason, "no response from the device at " + result.device);
    }
  }
  EXPECT_EQ(reporter.summary.total, 6u);
  EXPECT_EQ(reporter.summary.succeeded, 3u);
  EXPECT_EQ(reporter.summary.exitCode, kExitNoResponse);
  EXPECT_LE(reporter.mostRunning, 2u);
  EXPECT_EQ(reporter.mostRunning, 2u);
  // Each engine holds a socket, a wake-up descriptor and its unit's lock; nothing else grows
  // with the list.
  EXPECT_LE(reporter.mostDescriptors, engineDescriptorsBefore + 2 * 3);
  EXPECT_EQ(driver.Running(), 0u);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "every engine released its descriptors";
}

// Cancel() from another thread while two devices wait for a boot loader and two wait their
// turn: the two end interrupted, saying where they were left, the two never start, each once.
TEST(RunDriver, CancelEndsEveryDeviceOnceWhereItStands) {
  CRunPlan plan;
  plan.targets = Targets(20, 4);
  plan.command = ECommand::Info;
  plan.timing = test::FastTiming();
  plan.timing.info = {200, 50};  // 10 s: far longer than the test waits
  plan.jobs = 2;
  CRecordingReporter reporter;
  CRunDriver driver(plan, reporter);
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    driver.Cancel(143);
  });
  const auto start = std::chrono::steady_clock::now();
  while (driver.Step(1000ms)) {
  }
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_LT(took, 2s) << "Cancel wakes a Step that waits";
  ASSERT_EQ(reporter.ended.size(), 4u);
  EXPECT_EQ(reporter.finished, 1);
  EXPECT_EQ(Count(reporter.ended, ERunOutcome::Interrupted), 2u);
  EXPECT_EQ(Count(reporter.ended, ERunOutcome::NotStarted), 2u);
  for (const CDeviceResult& result : reporter.ended) {
    EXPECT_EQ(result.exitCode, 143);
    if (result.outcome == ERunOutcome::Interrupted) {
      EXPECT_LT(result.index, 2u);
      EXPECT_EQ(result.reason, "Interrupted while waiting for the boot loader: the device may be left in its boot loader");
      ASSERT_FALSE(result.phases.empty());
      EXPECT_TRUE(result.phases.back().interrupted);
    } else {
      EXPECT_GE(result.index, 2u);
      EXPECT_EQ(result.reason, "Interrupted before anything was sent to this device");
    }
  }
  EXPECT_EQ(reporter.summary.exitCode, 143);
  EXPECT_TRUE(reporter.summary.interrupted);
  EXPECT_EQ(driver.Running(), 0u);
}

}  // namespace
}  // namespace flashgate
