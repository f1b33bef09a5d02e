// SPDX-License-Identifier: Apache-2.0
// What --pcap costs a run: `flashgate program` of 1 MiB into a simulated device, each run with a
// capture paired with one without against the same device, so that the machine's state counts
// alike in both; prints the median and the largest of the ratios and the capture's size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

constexpr const char* kAddress = "127.0.9.5";
constexpr int kPairs = 7;

double Run(const std::string& file, const std::string& capture) {
  std::vector<std::string> command = {FLASHGATE_BIN, "program", file, "--device", kAddress, "--quiet", "--no-history"};
  if (!capture.empty()) command.insert(command.end(), {"--pcap", capture});
  const auto start = Clock::now();
  const int status = bench::SpawnCommand(command).status;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) {
    std::fprintf(stderr, "flashgate program exited %d\n", status);
    std::exit(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the device starts its application again
  return seconds;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("flashgate-capture-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "fw.hex").string();
  const std::string capture = (folder / "run.pcap").string();
  std::ofstream(file, std::ios::binary) << WriteHex(0x1D000000, data, 16);
  CDeviceSimOptions options;
  options.address = kAddress;
  options.bootDelayMs = 50;
  CDeviceSim sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<double> ratios;
  std::vector<double> plain;
  std::vector<double> captured;
  for (int pair = 0; pair < kPairs; ++pair) {
    // Which goes first alternates, so that neither always meets a device just started.
    const bool captureFirst = pair % 2 == 1;
    const double a = Run(file, captureFirst ? capture : std::string());
    const double b = Run(file, captureFirst ? std::string() : capture);
    const double withCapture = captureFirst ? a : b;
    const double without = captureFirst ? b : a;
    plain.push_back(without);
    captured.push_back(withCapture);
    ratios.push_back(withCapture / without);
  }
  sim.Stop();
  const auto size = std::filesystem::file_size(capture);
  std::sort(ratios.begin(), ratios.end());
  std::sort(plain.begin(), plain.end());
  std::sort(captured.begin(), captured.end());
  std::printf("flashgate program, 1 MiB, with --pcap against without (%d pairs): median %.3f s against %.3f s, "
              "ratio median %.3f, largest %.3f; capture %.1f MiB\n",
              kPairs, captured[kPairs / 2], plain[kPairs / 2], ratios[kPairs / 2], ratios.back(),
              static_cast<double>(size) / (1 << 20));
  std::filesystem::remove_all(folder);
  return 0;
}
