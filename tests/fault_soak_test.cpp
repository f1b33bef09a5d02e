// SPDX-License-Identifier: Apache-2.0
// Random fault mixes against the simulated device, each with a fixed seed: lost, repeated,
// late, corrupted, split and stray replies, lost requests, and in some a flipped flash bit.
// The file has boot flash too, which no CRC covers. Whatever the mix, a run ends within the
// send budgets of its requests and reports success only with exactly the file in the device's
// program flash and boot flash; a mix with no fault in the flash itself verifies in most runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <thread>

#include "image/hex_addressing.h"
#include "image/hex_writer.h"
#include "protocol/loader_link.h"
#include "sequence/program_sequence.h"
#include "sim/device_sim.h"
#include "fast_timing.h"
#include "test_support.h"
#include "test_events.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 7;
constexpr int kMixes = 40;
constexpr int kParallelMixes = 4;
// Crosses a 64 KiB boundary, so an address record falls mid-run and re-sent frames around it
// must write the same bytes again.
constexpr std::uint32_t kFileAddress = 0x1D00FE00;
constexpr std::size_t kFileBytes = 16 * 11 * 30;
constexpr std::uint32_t kBootAddress = 0x1FC00000;
constexpr std::size_t kBootBytes = 1024;

struct CMix {
  CDeviceSimOptions options;
  bool flashFault = false;
  std::string text;
};

template <typename T>
T Pick(std::mt19937& random, std::initializer_list<T> choices) {
  return *(choices.begin() + std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random));
}

CMix RandomMix(std::uint32_t seed) {
  std::mt19937 random(seed);
  CMix mix;
  CDeviceSimOptions& o = mix.options;
  o.seed = seed;
  o.bootDelayMs = Pick(random, {0, 20, 60});
  o.eraseTimeMs = 5;
  o.dropRequestsPct = Pick(random, {0, 0, 5, 15});
  o.dropRepliesPct = Pick(random, {0, 0, 5, 15});
  o.duplicateRepliesPct = Pick(random, {0, 0, 30, 100});
  o.duplicateDelayMs = Pick(random, {0, 0, 20, 80});
  o.replyDelayMs = Pick(random, {0, 0, 5, 30});
  o.corruptRepliesPct = Pick(random, {0, 0, 5, 15});
  o.splitReplies = Pick(random, {false, false, false, true});
  if (Pick(random, {false, false, true})) {
    const std::uint8_t command = Pick<std::uint8_t>(random, {CMD_REBOOT, CMD_INFO, CMD_ERASE, CMD_PROGRAM, CMD_VERIFY});
    o.strayReplies = {{command, static_cast<std::uint8_t>(command % 5 + 1)}};
  }
  mix.flashFault = Pick(random, {false, false, false, false, true});
  if (mix.flashFault) {
    o.flipFlashBit = kFileAddress + std::uniform_int_distribution<std::uint32_t>(0, kFileBytes - 1)(random);
  }
  mix.text = fmt::format(
      "seed {}: boot {} ms, drop requests {}%, drop replies {}%, duplicates {}% (+{} ms), delay {} ms, "
      "corrupt {}%, split {}, stray {}, flipped bit {}",
      seed, o.bootDelayMs, o.dropRequestsPct, o.dropRepliesPct, o.duplicateRepliesPct, o.duplicateDelayMs,
      o.replyDelayMs, o.corruptRepliesPct, o.splitReplies,
      o.strayReplies.empty() ? "none" : fmt::format("{}->{}", o.strayReplies[0].command, o.strayReplies[0].code),
      mix.flashFault);
  return mix;
}

CSequenceTiming SoakTiming() {
  CSequenceTiming timing = test::FastTiming();
  timing.erase = {6, 300};
  timing.program = {6, 150};
  timing.verify = {6, 300};
  return timing;
}

struct CRunResult {
  ERunOutcome outcome = ERunOutcome::LocalFailure;
  bool ended = false;
  bool withinBound = false;
  bool flashExact = false;
  bool bootExact = false;
};

CRunResult RunMix(const CMix& mix, int host, const std::string& firmware, const Bytes& expectedFlash,
                  const Bytes& expectedBoot) {
  CDeviceSimOptions options = mix.options;
  options.address = test::LoopbackAddress(kBlock, host);
  CDeviceSim sim(options);
  std::string error;
  EXPECT_TRUE(sim.Start(error)) << error;
  test::CTestEvents events;
  const CSequenceTiming timing = SoakTiming();
  CHexImageFile file;
  EXPECT_TRUE(file.Load(firmware)) << file.LastError();
  CLoaderLink link;
  CProgramSequence sequence(events, link, events.queue, &file, timing);
  // Frames at most: one per record.
  const auto bound = test::RunBound(timing, file.Summary().records);
  const auto started = Clock::now();
  sequence.OnProgram({test::NetworkAddress(options.address), options.address});
  while (!events.outcome && Clock::now() - started < bound + 10s) {
    if (auto notification = events.queue.Wait(50ms)) sequence.OnNotification(*notification);
  }
  CRunResult result;
  result.ended = events.outcome.has_value();
  result.withinBound = Clock::now() - started <= bound;
  result.outcome = events.outcome.value_or(ERunOutcome::LocalFailure);
  result.flashExact = sim.Flash() == expectedFlash;
  result.bootExact = sim.BootFlash() == expectedBoot;
  return result;
}

// Four mixes run at a time, each against its own simulator on its own address.
TEST(FaultSoak, NoFalseSuccessAndNoRunPastItsBound) {
  test::CTempDir dir;
  const Bytes data = test::RandomBytes(kFileBytes, 77);
  const Bytes boot = test::RandomBytes(kBootBytes, 78);
  const CHexBlock blocks[] = {{kFileAddress, data}, {kBootAddress, boot}};
  const std::string firmware = dir.Write("fw.hex", WriteHex(blocks));
  Bytes expectedFlash(kFlashSize, 0xFF);
  std::copy(data.begin(), data.end(), expectedFlash.begin() + (kFileAddress - (kFlashBase & 0x7FFFFFFF)));
  Bytes expectedBoot(kSimBootFlashSize, 0xFF);
  std::copy(boot.begin(), boot.end(), expectedBoot.begin());
  std::vector<CMix> mixes;
  for (int i = 0; i < kMixes; ++i) mixes.push_back(RandomMix(static_cast<std::uint32_t>(1000 + i)));
  std::vector<CRunResult> runs(mixes.size());
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kParallelMixes; ++worker) {
    workers.emplace_back([&, worker] {
      for (std::size_t i = static_cast<std::size_t>(worker); i < mixes.size(); i += kParallelMixes) {
        runs[i] = RunMix(mixes[i], static_cast<int>(i) + 1, firmware, expectedFlash, expectedBoot);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  int clean = 0;
  int cleanVerified = 0;
  for (std::size_t i = 0; i < mixes.size(); ++i) {
    const CMix& mix = mixes[i];
    const CRunResult& run = runs[i];
    std::printf("[ mix      ] %s -> %d\n", mix.text.c_str(), static_cast<int>(run.outcome));
    EXPECT_TRUE(run.ended) << "hung: " << mix.text;
    EXPECT_TRUE(run.withinBound) << "past its bound: " << mix.text;
    if (run.outcome == ERunOutcome::Verified) {
      EXPECT_TRUE(run.flashExact) << "false success: " << mix.text;
      EXPECT_TRUE(run.bootExact) << "false success, boot flash: " << mix.text;
      EXPECT_FALSE(mix.flashFault) << "false success over a flipped bit: " << mix.text;
    } else {
      EXPECT_TRUE(run.outcome == ERunOutcome::VerificationFailed || run.outcome == ERunOutcome::NoResponse)
          << static_cast<int>(run.outcome) << ": " << mix.text;
    }
    if (!mix.flashFault) {
      ++clean;
      cleanVerified += run.outcome == ERunOutcome::Verified;
    }
  }
  // Losses mixed with late copies of replies end in honest failures now and then; most mixes
  // without a fault in the flash still verify.
  EXPECT_GE(cleanVerified * 10, clean * 6) << cleanVerified << " of " << clean << " mixes without a flash fault verified";
}

}  // namespace
}  // namespace flashgate
