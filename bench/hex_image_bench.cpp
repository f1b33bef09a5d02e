// SPDX-License-Identifier: Apache-2.0
// Load and check a HEX file that fills the whole 5 MiB window with 16-byte records and take the
// CRC-16/XMODEM of its range, against srec_cat computing the same CRC over the same range, side
// by side in one run: once as the library call, once as `flashgate inspect`, a whole process
// like srec_cat (start-up, page faults and exit included).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "image/hex_addressing.h"
#include "image/hex_image_file.h"
#include "image/hex_writer.h"
#include "run/firmware_load.h"
#include "run_command.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long g_lastPeakKiB = 0;  // the peak resident memory of the command run last

int RunCommand(const std::vector<std::string>& command) {
  const flashgate::bench::CCommandRun run = flashgate::bench::RunCommand(command);
  g_lastPeakKiB = run.peakKiB;
  return run.status;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<std::uint8_t> data(flashgate::kFlashSize);
  std::mt19937 random(5);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("flashgate-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const std::string hexPath = (dir / "full.hex").string();
  std::ofstream(hexPath, std::ios::binary) << flashgate::WriteHex(0x1D000000, data, 16);
  std::printf("file: %s, %.1f MB\n", hexPath.c_str(), static_cast<double>(std::filesystem::file_size(hexPath)) / 1e6);

  // As inspect loads it (checked in pieces, the range and its CRC taken as it goes), and as a
  // program that records the file's digest loads it (hashed in the same pass).
  std::vector<double> ours;
  std::vector<double> hashed;
  std::uint16_t crc = 0;
  for (int i = 0; i < 7; ++i) {
    for (const bool digest : {false, true}) {
      const auto start = Clock::now();
      const flashgate::CFirmwareLoad load = flashgate::LoadFirmware(hexPath, digest);
      if (!load.ok) {
        std::fprintf(stderr, "%s\n", load.error.c_str());
        return 1;
      }
      crc = load.file.Range().crc;
      (digest ? hashed : ours).push_back(Seconds(start));
    }
  }

  // srec_cat's command forms for the CRC-16/XMODEM of the range; the comparison is with the
  // fastest form that gives the same CRC for this file.
  const std::string crcPath = (dir / "crc.bin").string();
  const std::vector<std::string> crcTail = {"-CRC16_Big_Endian", "0x1D500000", "-XMODEM", "-crop", "0x1D500000",
                                            "0x1D500002", "-offset", "-0x1D500000", "-o", crcPath, "-binary"};
  const std::vector<std::pair<const char*, std::vector<std::string>>> forms = {
      {"fill + crop + CRC", {"-fill", "0xFF", "0x1D000000", "0x1D500000", "-crop", "0x1D000000", "0x1D500000"}},
      {"fill + CRC", {"-fill", "0xFF", "0x1D000000", "0x1D500000"}},
      {"CRC alone", {}},
  };
  double theirs = 1e9;
  const char* fastest = "";
  int high = -1;
  int low = -1;
  for (const auto& [name, middle] : forms) {
    std::vector<std::string> command = {"srec_cat", hexPath, "-intel"};
    command.insert(command.end(), middle.begin(), middle.end());
    command.insert(command.end(), crcTail.begin(), crcTail.end());
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      if (RunCommand(command) != 0) {
        std::fprintf(stderr, "srec_cat failed; is the srecord package installed?\n");
        return 1;
      }
      times.push_back(Seconds(start));
    }
    std::ifstream in(crcPath, std::ios::binary);
    const int formHigh = in.get();
    const int formLow = in.get();
    const bool same = crc == (formHigh << 8 | formLow);
    std::printf("srec_cat %-18s %.1f ms (median of 3), CRC 0x%02X%02X%s\n", name, Median(times) * 1000.0, formHigh,
                formLow, same ? "" : " (differs: not compared)");
    if (same && Median(times) < theirs) {
      theirs = Median(times);
      fastest = name;
      high = formHigh;
      low = formLow;
    }
  }
  std::vector<double> inspect;
  long peakKiB = 0;
  for (int i = 0; i < 7; ++i) {
    const auto start = Clock::now();
    if (RunCommand({FLASHGATE_BIN, "inspect", hexPath, "--quiet"}) != 0) {
      std::fprintf(stderr, "flashgate inspect failed\n");
      return 1;
    }
    inspect.push_back(Seconds(start));
    peakKiB = std::max(peakKiB, g_lastPeakKiB);
  }
  std::filesystem::remove_all(dir);

  const double inspectMs = Median(inspect) * 1000.0;
  const double oursMs = Median(ours) * 1000.0;
  const double theirsMs = theirs * 1000.0;
  std::printf("flashgate load+check+CRC: %.1f ms (median of 7), CRC 0x%04X; with the file's SHA-256 too: %.1f ms\n",
              oursMs, crc, Median(hashed) * 1000.0);
  std::printf("ratio against srec_cat's fastest form (%s): %.1fx faster\n", fastest, theirsMs / oursMs);
  std::printf("flashgate inspect, the whole process: %.1f ms (median of 7), %.1fx faster than srec_cat's fastest "
              "(target: >= 10x); peak resident memory %.1f MiB (target: < 26)\n",
              inspectMs, theirsMs / inspectMs, static_cast<double>(peakKiB) / 1024.0);
  return crc == (high << 8 | low) ? 0 : 1;
}
