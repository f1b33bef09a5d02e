// SPDX-License-Identifier: Apache-2.0
// Programming 1 MiB from Python against the command line, side by side: `python3 -c "import
// flashgate; flashgate.program(...)"` (the interpreter's start included) and `flashgate program`
// of the same file into the same simulated device, taken in turn, the median of each and their
// ratio. Both run the same station run; what Python adds is its start and its import.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/hex_writer.h"
#include "run_command.h"
#include "sim/device_sim.h"

namespace {

using namespace flashgate;

constexpr const char* kAddress = "127.0.9.4";
constexpr int kRounds = 15;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(1024 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const auto folder = std::filesystem::temp_directory_path();
  const std::string path = (folder / fmt::format("flashgate-python-{}.hex", ::getpid())).string();
  std::ofstream(path, std::ios::binary) << WriteHex(0x1D000000, data, 16);
  CDeviceSimOptions options;
  options.address = kAddress;
  options.bootDelayMs = 20;
  CDeviceSim sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "python_bench: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> cli = {FLASHGATE_BIN, "program", path, "--device", kAddress, "--no-history", "--quiet"};
  const std::string script = fmt::format(
      "import sys; sys.path.insert(0, '{}'); import flashgate; "
      "r = flashgate.program('{}', device='{}', no_history=True); sys.exit(r.exit_code)",
      FLASHGATE_PYTHON_TREE, path, kAddress);
  const std::vector<std::string> python = {FLASHGATE_PYTHON_EXECUTABLE, "-c", script};
  std::vector<double> cliSeconds;
  std::vector<double> pythonSeconds;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const bench::CCommandRun a = bench::SpawnCommand(cli);
    const bench::CCommandRun b = bench::SpawnCommand(python);
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "python_bench: a run failed (command line %d, Python %d)\n", a.status, b.status);
      return 1;
    }
    cliSeconds.push_back(a.seconds);
    pythonSeconds.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
  }
  std::filesystem::remove(path);
  const double c = Median(cliSeconds);
  const double p = Median(pythonSeconds);
  std::printf("program 1 MiB, median of %d rounds taken in turn: command line %.3f s, Python %.3f s; median ratio "
              "%.3f (of the medians %.3f)\n",
              kRounds, c, p, Median(ratios), p / c);
  return 0;
}
