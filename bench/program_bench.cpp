// SPDX-License-Identifier: Apache-2.0
// A whole `flashgate program` of a 4 KiB file into a simulated device that takes 150 ms (and
// others) to boot its loader and 20 ms to erase, against the least any tool could take: that
// boot delay, the erase time and the programming as it went over the wire (first program frame
// to the verify request, from the device's own log). The boot loader is asked every 25 ms, so
// wherever the boot falls between two polls it costs at most that much.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "image/hex_writer.h"
#include "run_command.h"
#include "sim/device_sim.h"

namespace {

using namespace flashgate;
using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "127.0.9.3";
constexpr int kEraseTimeMs = 20;
constexpr int kRuns = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// history: the station's history file to record the run in; empty for none.
int RunFlashgate(const std::string& file, const std::string& history) {
  std::vector<std::string> command = {FLASHGATE_BIN, "program", file, "--device", kAddress, "--quiet"};
  if (history.empty()) {
    command.push_back("--no-history");
  } else {
    command.insert(command.end(), {"--history", history});
  }
  return bench::SpawnCommand(command).status;
}

// First program request to the verify request of the last run, as the device saw them.
Clock::duration ProgrammingOnTheWire(const std::vector<CSimRequest>& requests, std::size_t from) {
  std::optional<Clock::time_point> first;
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].command == CMD_PROGRAM && !first) first = requests[i].time;
    if (requests[i].command == CMD_VERIFY && first) return requests[i].time - *first;
  }
  return {};
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("flashgate-program-{}.hex", ::getpid())).string();
  std::ofstream(path, std::ios::binary) << WriteHex(0x1D000000, data, 16);

  const std::string historyPath = (std::filesystem::temp_directory_path() / fmt::format("flashgate-program-{}.sqlite", ::getpid())).string();

  // Boots that fall on a poll and between two of them, with nothing recorded; then as a line
  // station runs it, with the run recorded in its history before and after.
  struct CCase {
    int bootDelayMs;
    bool history;
  };
  for (const CCase& row : {CCase{150, false}, CCase{163, false}, CCase{200, false}, CCase{238, false}, CCase{150, true}}) {
    const int bootDelayMs = row.bootDelayMs;
    CDeviceSimOptions options;
    options.address = kAddress;
    options.bootDelayMs = bootDelayMs;
    options.eraseTimeMs = kEraseTimeMs;
    CDeviceSim sim(options);
    std::string error;
    if (!sim.Start(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<double> totals;
    std::vector<double> floors;
    std::vector<double> starts;  // the process's start to its first request
    std::vector<double> ends;    // its last request to its exit
    for (int run = 0; run < kRuns; ++run) {
      const std::size_t before = sim.Requests().size();
      const auto start = Clock::now();
      const int status = RunFlashgate(path, row.history ? historyPath : std::string());
      const auto took = Clock::now() - start;
      if (status != 0) {
        std::fprintf(stderr, "flashgate program exited %d\n", status);
        return 1;
      }
      totals.push_back(Seconds(took));
      if (sim.Requests().size() > before) {
        starts.push_back(Seconds(sim.Requests()[before].time - start));
        ends.push_back(Seconds(start + took - sim.Requests().back().time));
      }
      floors.push_back(Seconds(std::chrono::milliseconds(bootDelayMs + kEraseTimeMs) + ProgrammingOnTheWire(sim.Requests(), before)));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the device starts its application again
    }
    sim.Stop();
    std::sort(totals.begin(), totals.end());
    std::sort(floors.begin(), floors.end());
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    const double total = totals[kRuns / 2];
    const double floor = floors[kRuns / 2];
    std::printf("flashgate program, 4 KiB, %s, boot %d ms, erase %d ms: %.3f s (median of %d); boot + erase + "
                "programming on the wire %.3f s; ratio %.2f (target: <= 1.2); the process's start to its first "
                "request %.3f s, its last request to its exit %.3f s\n",
                row.history ? "recorded in the station's history" : "no history", bootDelayMs, kEraseTimeMs, total, kRuns, floor, total / floor, starts.empty() ? 0.0 : starts[starts.size() / 2],
                ends.empty() ? 0.0 : ends[ends.size() / 2]);
  }
  std::filesystem::remove(path);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(historyPath + suffix);
  return 0;
}
