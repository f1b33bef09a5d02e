// SPDX-License-Identifier: Apache-2.0
// Many devices from one command. Each figure is the best of a few runs; none is asserted.
//  1. `flashgate program` of 1 MiB into 1, 16 and 64 simulated devices that take 1 ms to answer
//     each request (a device writing its flash), each on its own loopback address: the time
//     against one device, and the tool's own CPU time (user + system) per program frame, which
//     should stay flat as devices are added.
//  2. The run driver in this process over 2,000 silent addresses at 16 jobs with reset (one send
//     each, 20 ms): the most descriptors and threads it held at once, and what was left after.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/hex_writer.h"
#include "run/run_driver.h"
#include "run_command.h"
#include "run/device_address.h"
#include "sim/device_sim.h"

namespace {

using namespace flashgate;
using Clock = std::chrono::steady_clock;

std::string Address(int index) { return fmt::format("127.0.{}.{}", 10 + index / 200, index % 200 + 1); }

struct CRun {
  double seconds = -1.0;  // negative: the command did not succeed
  double cpuSeconds = 0.0;
};

CRun Program(const std::string& file, int devices) {
  std::vector<std::string> arguments = {FLASHGATE_BIN, "program", file, "--quiet", "--no-history"};
  for (int i = 0; i < devices; ++i) arguments.insert(arguments.end(), {"--device", Address(i)});
  const bench::CCommandRun command = bench::SpawnCommand(arguments);
  CRun run;
  run.seconds = command.status == 0 ? command.seconds : -1.0;
  run.cpuSeconds = command.cpuSeconds;
  return run;
}

std::size_t Descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

std::size_t Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Samples the process at every event of the run.
class CPeakReporter : public CRunReporter {
 public:
  void DeviceStarted(std::size_t) override { Sample(); }
  void Log(std::size_t, const std::string&) override {}
  void PhaseBegan(std::size_t, ERunPhase) override {}
  void PhaseEnded(std::size_t, const CPhaseSpan&) override {}
  void Progress(std::size_t, const CRunProgress&) override {}
  void DeviceEnded(const CDeviceResult& result) override {
    Sample();
    succeeded += IsSuccess(result.outcome);
  }
  void RunFinished(const CRunSummary&, const std::vector<CDeviceResult>&) override {}
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  std::size_t succeeded = 0;

 private:
  void Sample() {
    descriptors = std::max(descriptors, Descriptors());
    threads = std::max(threads, Threads());
  }
};

int ManyDevices(const std::string& path) {
  CRun one;
  double oneCpuPerFrame = 0.0;
  for (const int devices : {1, 16, 64}) {
    std::vector<std::unique_ptr<CDeviceSim>> sims;
    for (int i = 0; i < devices; ++i) {
      CDeviceSimOptions options;
      options.address = Address(i);
      options.replyDelayMs = 1;
      sims.push_back(std::make_unique<CDeviceSim>(options));
      std::string error;
      if (!sims.back()->Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
    }
    CRun best;
    std::uint64_t frames = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::uint64_t before = 0;
      for (const auto& sim : sims) before += sim->RequestCount(CMD_PROGRAM);
      const CRun run = Program(path, devices);
      if (run.seconds < 0) {
        std::fprintf(stderr, "flashgate program into %d devices failed\n", devices);
        return 1;
      }
      std::uint64_t after = 0;
      for (const auto& sim : sims) after += sim->RequestCount(CMD_PROGRAM);
      if (best.seconds < 0 || run.seconds < best.seconds) {
        best = run;
        frames = after - before;
      }
    }
    const double cpuPerFrame = best.cpuSeconds / static_cast<double>(frames);
    if (devices == 1) {
      one = best;
      oneCpuPerFrame = cpuPerFrame;
    }
    std::printf("1 MiB into %2d device%s (1 ms replies): %6.2f s (%.2fx one device%s); CPU %.1f us a frame "
                "(%.2fx one device's%s)\n",
                devices, devices == 1 ? " " : "s", best.seconds, best.seconds / one.seconds,
                devices == 16 ? ", target <= 1.2x" : "", cpuPerFrame * 1e6, cpuPerFrame / oneCpuPerFrame,
                devices > 1 ? ", target <= 1.3x" : "");
  }
  return 0;
}

int LongList() {
  CRunPlan plan;
  plan.command = ECommand::Reset;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = fmt::format("127.1.{}.{}", i / 250, i % 250 + 1);
    std::string error;
    plan.targets.push_back({text, ParseDeviceAddress(text, error).value_or(0), {}});
  }
  plan.timing.reset = {1, 20};
  plan.jobs = 16;
  const std::size_t descriptors = Descriptors();
  const std::size_t threads = Threads();
  CPeakReporter reporter;
  const auto start = Clock::now();
  {
    CRunDriver driver(plan, reporter);
    driver.Run();
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("reset of 2,000 addresses at --jobs 16: %.1f s, %zu sent; descriptors %zu before, at most %zu, %zu after; "
              "threads %zu before, at most %zu, %zu after\n",
              took, reporter.succeeded, descriptors, reporter.descriptors, Descriptors(), threads, reporter.threads,
              Threads());
  return reporter.succeeded == plan.targets.size() ? 0 : 1;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(1024 * 1024);
  std::mt19937 random(8);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("flashgate-multi-{}.hex", ::getpid())).string();
  std::ofstream(path, std::ios::binary) << WriteHex(0x1D000000, data, 16);
  const int status = ManyDevices(path);
  std::filesystem::remove(path);
  return status != 0 ? status : LongList();
}
