// SPDX-License-Identifier: Apache-2.0
// `flashgate program` of 1 MiB into 1, 4, 16 and 64 simulated devices from one command, each
// device on its own loopback address: how the time grows with the number of devices, and the
// ratio of 16 devices to one (the simulators share this machine's two cores with the tool).
#include <fcntl.h>
#include <sys/wait.h>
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
#include "sim/device_sim.h"

namespace {

using namespace flashgate;
using Clock = std::chrono::steady_clock;

std::string Address(int index) { return fmt::format("127.0.10.{}", index + 1); }

pid_t Spawn(const std::string& file, int first, int devices) {
  std::vector<std::string> arguments = {FLASHGATE_BIN, "program", file, "--quiet"};
  for (int i = first; i < first + devices; ++i) arguments.insert(arguments.end(), {"--device", Address(i)});
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Seconds until every command has ended, or a negative value when one did not succeed:
// `processes` commands of `devices / processes` devices each, started together.
double Program(const std::string& file, int devices, int processes = 1) {
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < processes; ++p) pids.push_back(Spawn(file, p * devices / processes, devices / processes));
  bool ok = true;
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  return ok ? took : -1.0;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(1024 * 1024);
  std::mt19937 random(8);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("flashgate-multi-{}.hex", ::getpid())).string();
  std::ofstream(path, std::ios::binary) << WriteHex(0x1D000000, data, 16);
  double one = 0;
  for (const int devices : {1, 4, 16, 64}) {
    std::vector<std::unique_ptr<CDeviceSim>> sims;
    for (int i = 0; i < devices; ++i) {
      CDeviceSimOptions options;
      options.address = Address(i);
      sims.push_back(std::make_unique<CDeviceSim>(options));
      std::string error;
      if (!sims.back()->Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
    }
    const double took = Program(path, devices);
    if (took < 0) {
      std::fprintf(stderr, "flashgate program into %d devices failed\n", devices);
      return 1;
    }
    if (devices == 1) one = took;
    std::printf("1 MiB into %2d device%s, one command: %.2f s (%.2fx one device)%s\n", devices, devices == 1 ? " " : "s",
                took, took / one, devices == 16 ? " (target: <= 1.5x)" : "");
    if (devices == 16) {
      const double separate = Program(path, devices, devices);
      std::printf("1 MiB into 16 devices, 16 separate commands at once: %.2f s (%.2fx one device)\n", separate,
                  separate / one);
    }
  }
  std::filesystem::remove(path);
  return 0;
}
