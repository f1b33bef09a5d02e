// SPDX-License-Identifier: Apache-2.0
// Test: not on Windows (its build has no libpcap, and says so)
#include "ui/unit_captures.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.h"

namespace flashgate {
namespace {

constexpr int kBlock = 24;

CTarget Unit(int host, const std::string& serial) {
  const std::string text = test::LoopbackAddress(kBlock, host);
  return {text, *platform::ParseIpv4(text), serial};
}

std::vector<std::string> Files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One file a unit, named so that no serial can reach outside the folder or hide.
TEST(UnitCaptures, EachUnitHasAFileOfItsOwnName) {
  struct Case {
    std::string serial;
    std::string file;
  };
  for (const Case& c : std::vector<Case>{{"SN-0042", "SN-0042.pcap"},
                                         {"", "127.0.24.5.pcap"},
                                         {"../../etc/passwd", "_.._.._etc_passwd.pcap"},
                                         {".hidden", "_.hidden.pcap"},
                                         {"A B/7", "A_B_7.pcap"}}) {
    EXPECT_EQ(CUnitCaptures::FileName(Unit(5, c.serial)), c.file) << c.serial;
  }
}

// A unit's next run replaces its capture; only the newest are kept; a capture is there only
// once its run ended.
TEST(UnitCaptures, TheNewestAreKeptAndEachUnitsLastReplacesItsFirst) {
  test::CTempDir dir;
  const auto folder = dir.Path() / "captures";
  CUnitCaptures captures(folder, 2);
  const std::vector<std::uint8_t> datagram = {0x01, 0x01, 0x21, 0x10, 0x10, 0x04};
  const auto run = [&](const CTarget& unit, int datagrams) {
    std::string error;
    const auto path = folder / CUnitCaptures::FileName(unit);
    const auto before = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    const TraceFunction trace = captures.Begin(unit, error);
    ASSERT_TRUE(trace) << error;
    for (int i = 0; i < datagrams; ++i) trace(i % 2 == 0, 6232, datagram, 40000);
    EXPECT_EQ(std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0, before) << "before the run ended";
    ASSERT_TRUE(captures.End(unit.text, error)) << error;
  };
  const auto age = [&](const char* file, int secondsAgo) {
    std::filesystem::last_write_time(folder / file,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  run(Unit(1, "SN-1"), 2);
  age("SN-1.pcap", 30);
  run(Unit(2, "SN-2"), 2);
  age("SN-2.pcap", 20);
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"SN-1.pcap", "SN-2.pcap"}));
  run(Unit(3, "SN-3"), 2);
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"SN-2.pcap", "SN-3.pcap"})) << "the oldest went";
  const auto before = std::filesystem::file_size(folder / "SN-2.pcap");
  run(Unit(2, "SN-2"), 6);
  EXPECT_GT(std::filesystem::file_size(folder / "SN-2.pcap"), before) << "its last run replaced it";
}

// The folder is the station's: a link in its place is not followed.
TEST(UnitCaptures, ALinkForTheFolderIsRefused) {
  test::CTempDir dir;
  std::filesystem::create_directory(dir.Path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir.Path() / "elsewhere", dir.Path() / "captures");
  CUnitCaptures captures(dir.Path() / "captures", 2);
  std::string error;
  EXPECT_FALSE(captures.Begin(Unit(1, "SN-1"), error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "elsewhere"));
}

}  // namespace
}  // namespace flashgate
