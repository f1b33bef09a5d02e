// SPDX-License-Identifier: Apache-2.0
// One run per unit on a station: two flashgate processes on one address, as two stations or
// two windows on a line's factory address would be. The second is refused before it sends, and
// says who holds the unit; a holder that was killed holds nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>

#include "image/hex_writer.h"
#include "child_process.h"
#include "json_lines.h"
#include "sim_process.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using test::JsonLines;
using test::LoopbackAddress;
using test::ReadText;

constexpr int kBlock = 15;
const std::string kFlashgate = FLASHGATE_BIN;

class UnitLockCli : public testing::Test {
 protected:
  void SetUp() override {
    // The locks of these tests live in a folder of their own.
    m_lockDir = (m_dir.Path() / "locks").string();
    ::setenv("FLASHGATE_LOCK_DIR", m_lockDir.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("FLASHGATE_LOCK_DIR"); }
  std::string Firmware() { return m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 200, 7))); }
  // A device whose boot loader comes up long after the reboot request: the first run holds the
  // unit that long before it sends anything else, longer than the tries beside it take on a
  // busy machine.
  pid_t SlowDevice(const std::string& address, int bootDelayMs) {
    const pid_t sim = test::Spawn({test::kSim, "--address", address, "--boot-delay", std::to_string(bootDelayMs)});
    std::this_thread::sleep_for(300ms);
    return sim;
  }
  test::CProcessResult Flashgate(std::vector<std::string> arguments) {
    // info records nothing, and takes no history option.
    if (arguments.front() != "info") arguments.push_back("--no-history");
    arguments.insert(arguments.begin(), kFlashgate);
    return test::Run(arguments, m_dir.Path().string(), 60s);
  }
  test::CTempDir m_dir;
  std::string m_lockDir;
};

TEST_F(UnitLockCli, ASecondRunOnTheSameUnitIsRefusedBeforeItSends) {
  const std::string address = LoopbackAddress(kBlock, 1);
  const pid_t sim = SlowDevice(address, 5000);
  const std::string firmware = Firmware();
  const std::string firstOut = (m_dir.Path() / "first.txt").string();
  const pid_t first = test::Spawn({kFlashgate, "program", firmware, "--device", address, "--json", "--no-history"}, firstOut);
  std::this_thread::sleep_for(300ms);

  const std::string holder = address + " is being flashed by flashgate program, pid " + std::to_string(first) + ", since ";
  for (const std::string command : {"program", "verify", "reset", "info"}) {
    std::vector<std::string> arguments = {command};
    if (command == "program" || command == "verify") arguments.push_back(firmware);
    arguments.insert(arguments.end(), {"--device", address, "--trace", "--json"});
    const auto second = Flashgate(arguments);
    EXPECT_EQ(second.exitCode, 6) << command << ": " << second.err;
    EXPECT_NE(second.err.find(holder), std::string::npos) << command << ": " << second.err;
    EXPECT_EQ(second.err.find(" -> "), std::string::npos) << command << " sent something:\n" << second.err;
    const auto result = JsonLines(second.out).back();
    EXPECT_EQ(result["outcome"], "busy") << command;
    EXPECT_EQ(result["exit_code"], 6) << command;
  }
  EXPECT_EQ(test::WaitExit(first, 30s), 0) << ReadText(firstOut);
  EXPECT_EQ(JsonLines(ReadText(firstOut)).back()["outcome"], "verified");
  // The first run has ended: its unit is free again.
  EXPECT_EQ(Flashgate({"verify", firmware, "--device", address, "-q"}).exitCode, 0);
  ::kill(sim, SIGTERM);
  test::WaitExit(sim, 5s);
}

TEST_F(UnitLockCli, AKilledHolderHoldsNothing) {
  const std::string address = LoopbackAddress(kBlock, 2);
  const pid_t sim = SlowDevice(address, 1500);
  const std::string firmware = Firmware();
  const pid_t first = test::Spawn({kFlashgate, "program", firmware, "--device", address, "--no-history"});
  std::this_thread::sleep_for(300ms);
  ::kill(first, SIGKILL);
  EXPECT_EQ(test::WaitExit(first, 10s), 128 + SIGKILL);
  const auto next = Flashgate({"program", firmware, "--device", address, "--json"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(JsonLines(next.out).back()["outcome"], "verified");
  ::kill(sim, SIGTERM);
  test::WaitExit(sim, 5s);
}

// Every user's runs share the folder: it is made sticky and writable by all, and so is each
// lock file, whatever the umask. A lock file that is a link is refused, not followed.
TEST_F(UnitLockCli, TheFolderIsSharedAndALinkIsNoLock) {
  const std::string address = LoopbackAddress(kBlock, 3);
  const auto reset = Flashgate({"reset", "--device", address, "-q"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  const auto folder = std::filesystem::status(m_lockDir).permissions();
  EXPECT_EQ(folder & std::filesystem::perms::all, std::filesystem::perms::all);
  EXPECT_NE(folder & std::filesystem::perms::sticky_bit, std::filesystem::perms::none);
  const auto file = std::filesystem::status(m_lockDir + "/" + address + ".lock").permissions();
  EXPECT_EQ(file & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read |
                std::filesystem::perms::group_write | std::filesystem::perms::others_read |
                std::filesystem::perms::others_write);

  const std::string linked = LoopbackAddress(kBlock, 4);
  const std::string target = m_dir.Write("elsewhere.txt", "keep me\n");
  std::filesystem::create_symlink(target, m_lockDir + "/" + linked + ".lock");
  const auto refused = Flashgate({"reset", "--device", linked, "--trace"});
  EXPECT_EQ(refused.exitCode, 4) << refused.err;
  EXPECT_NE(refused.err.find("is a link, not a lock file"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find(" -> "), std::string::npos) << "nothing was sent";
  EXPECT_EQ(ReadText(target), "keep me\n");
}

}  // namespace
}  // namespace flashgate
