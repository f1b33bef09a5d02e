// SPDX-License-Identifier: Apache-2.0
// A lossy link costs what it loses: `flashgate program` of 1 MiB into a simulated device (boot
// 20 ms, erase 20 ms) that loses 1, 5 and 10% of its replies, and 5% of the requests, each run
// paired with a clean run against the same device, on the simulator and on a device 1 ms slower
// an answer; then devices that answer in 20 ms, or anywhere in 0-30 ms, and how
// many of their frames the learned time-out sent twice (64 KiB each, as each frame takes them
// that long); last, what a lost first erase or verify request costs, with three earlier runs in
// the station's history and without one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "image/hex_writer.h"
#include "run_command.h"
#include "sim/device_sim.h"

namespace {

using namespace flashgate;
using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.0.9.4";

using CRun = bench::CCommandRun;

// history: the station's history to keep the run in and learn from; empty: none.
CRun RunFlashgate(const std::string& file, const std::string& history = {}) {
  std::vector<std::string> arguments{FLASHGATE_BIN, "program", file, "--device", kAddress, "--quiet"};
  if (history.empty()) {
    arguments.emplace_back("--no-history");
  } else {
    arguments.insert(arguments.end(), {"--history", history});
  }
  return bench::SpawnCommand(arguments, bench::EStderr::Discard);
}

std::string WriteFile(std::size_t bytes, const char* name) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("flashgate-{}-{}.hex", name, ::getpid())).string();
  std::ofstream(path, std::ios::binary) << WriteHex(0x1D000000, data, 16);
  return path;
}

// One run against a device with these faults; empty on a failure to start.
CRun Against(CDeviceSimOptions options, const std::string& file, std::size_t* framesTwice = nullptr,
           unsigned seed = 9, const std::string& history = {}) {
  options.address = kAddress;
  options.bootDelayMs = 20;
  options.seed = seed;
  CDeviceSim sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return {};
  }
  const CRun run = RunFlashgate(file, history);
  sim.Stop();
  if (framesTwice != nullptr) {
    *framesTwice = 0;
    for (const CSimRequest& request : sim.Requests()) *framesTwice += request.command == CMD_PROGRAM && request.again;
  }
  return run;
}

// The median of values, and the largest.
std::pair<double, double> MedianAndMost(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

// A run whose first erase or verify request is lost, paired with a clean run against the same
// device: how much longer it takes with three earlier runs in the station's history (each
// clean pair adds one more), and without a history, where the seed's 5 s spacing is waited.
void LostFirstRequests(const std::string& file) {
  constexpr int kPairs = 3;
  for (const auto& [device, eraseMs, verifyMs] :
       {std::tuple{"the simulator (erase 20 ms)", 20, 0}, std::tuple{"a device that erases in 300 ms, CRCs in 40 ms", 300, 40}}) {
    const std::string history =
        (std::filesystem::temp_directory_path() / fmt::format("flashgate-lossy-{}.sqlite", ::getpid())).string();
    std::filesystem::remove(history);
    CDeviceSimOptions clean;
    clean.eraseTimeMs = eraseMs;
    clean.verifyTimeMs = verifyMs;
    for (int i = 0; i < 3; ++i) Against(clean, file, nullptr, 9, history);
    std::printf("64 KiB, %s, first request lost:\n", device);
    for (const auto& [what, command] : {std::pair{"erase", CMD_ERASE}, std::pair{"verify", CMD_VERIFY}}) {
      CDeviceSimOptions lossy = clean;
      lossy.loseFirstRequests = {command};
      for (const bool remembered : {true, false}) {
        std::vector<double> extra;
        int failed = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
          const CRun before = Against(clean, file, nullptr, 9, remembered ? history : std::string());
          const CRun run = Against(lossy, file, nullptr, 9, remembered ? history : std::string());
          extra.push_back(run.seconds - before.seconds);
          failed += run.status != 0 || before.status != 0;
        }
        const auto [median, most] = MedianAndMost(extra);
        std::printf("  %-6s %-22s median %.2f s longer than its paired clean run, at most %.2f s%s%s\n", what,
                    remembered ? "with the history:" : "without a history:", median, most,
                    remembered ? " (target: <= 1.5 s)" : "",
                    failed == 0 ? "" : fmt::format("; {} of {} FAILED", failed, kPairs).c_str());
      }
    }
    std::filesystem::remove(history);
    std::filesystem::remove(history + "-wal");
    std::filesystem::remove(history + "-shm");
  }
}

}  // namespace

int main() {
  const std::string big = WriteFile(1024 * 1024, "lossy");
  struct CCase {
    const char* name;
    int replies;
    int requests;
    double target;
  };
  // Where the losses fall decides much: one before the first frame was answered waits the
  // frame's whole 1 s seed, a lost verify answer the verify's 5 s, as nothing was learned yet.
  // So each case runs against five seeds of the device's faults, each paired with a clean run
  // against the same device just before it (a machine that slows down slows both): the median
  // of the pairs' ratios, and the slowest. On a fast simulator a loss costs little beside a
  // frame; a device that takes 1 ms more for each answer shows what it costs on a slower one.
  constexpr unsigned kSeeds = 5;
  for (const auto& [device, lateMs] : {std::pair{"the simulator", 0}, std::pair{"a device 1 ms slower an answer", 1}}) {
    CDeviceSimOptions clean;
    clean.replyDelayMs = lateMs;
    const CRun first = Against(clean, big);
    if (first.status != 0) {
      std::fprintf(stderr, "the clean run failed: %d\n", first.status);
      return 1;
    }
    std::printf("flashgate program, 1 MiB, %s: clean %.2f s\n", device, first.seconds);
    for (const CCase c : {CCase{"1% of replies lost", 1, 0, 1.5}, CCase{"5% of replies lost", 5, 0, 4.0},
                          CCase{"10% of replies lost", 10, 0, 0.0}, CCase{"5% of requests lost", 0, 5, 4.0}}) {
      CDeviceSimOptions lossy = clean;
      lossy.dropRepliesPct = c.replies;
      lossy.dropRequestsPct = c.requests;
      std::vector<double> ratios;
      std::vector<double> seconds;
      int failed = 0;
      for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        const CRun pair = Against(clean, big, nullptr, seed);
        const CRun run = Against(lossy, big, nullptr, seed);
        seconds.push_back(run.seconds);
        ratios.push_back(run.seconds / std::max(pair.seconds, 1e-3));
        failed += run.status != 0 || pair.status != 0;
      }
      const auto [medianRatio, mostRatio] = MedianAndMost(ratios);
      const auto [median, slowest] = MedianAndMost(seconds);
      std::printf("  %-22s median %6.2f s, %5.2fx its paired clean run%s; slowest %.2f s, %.2fx%s\n", c.name, median,
                  medianRatio, c.target > 0 ? fmt::format(" (target: <= {:.1f}x)", c.target).c_str() : "", slowest,
                  mostRatio, failed == 0 ? "" : fmt::format("; {} of {} FAILED", failed, kSeeds).c_str());
    }
  }
  const std::string small = WriteFile(64 * 1024, "slow");
  const std::size_t frames = 64 * 1024 / 176 + 1;
  for (const auto& [name, delay, jitter] : {std::tuple{"answers in 20 ms", 20, 0}, std::tuple{"answers in 0-30 ms", 0, 30}}) {
    CDeviceSimOptions options;
    options.replyDelayMs = delay;
    options.replyJitterMs = jitter;
    std::size_t twice = 0;
    const CRun run = Against(options, small, &twice);
    std::printf("64 KiB, a device that %s: %.2f s, %zu of %zu frames sent twice (%.2f%%; target: <= 1%%)%s\n", name,
                run.seconds, twice, frames, 100.0 * static_cast<double>(twice) / static_cast<double>(frames),
                run.status == 0 ? "" : fmt::format("; FAILED with {}", run.status).c_str());
  }
  LostFirstRequests(small);
  std::filesystem::remove(big);
  std::filesystem::remove(small);
  return 0;
}
