// SPDX-License-Identifier: Apache-2.0
// One run per unit on a station: two flashgate processes on one address, as two stations or
// two windows on a line's factory address would be. The second is refused before it sends, and
// says who holds the unit; a holder that was killed holds nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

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
    // The locks of these tests are taken in a scope of their own.
    m_scope = "unit-lock-test-" + std::to_string(::getpid());
    ::setenv("FLASHGATE_LOCK_SCOPE", m_scope.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("FLASHGATE_LOCK_SCOPE"); }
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
  std::string m_scope;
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

// The lock is no file: a folder named by the old FLASHGATE_LOCK_DIR gets nothing (its value is
// only the scope now, with a warning), so nothing anyone puts there, a link included, can move a
// lock or make a run write a file.
TEST_F(UnitLockCli, ALockIsNoFileAndTheOldFolderIsOnlyAScope) {
  ::unsetenv("FLASHGATE_LOCK_SCOPE");
  const std::string folder = (m_dir.Path() / "locks").string();
  std::filesystem::create_directory(folder);
  const std::string target = m_dir.Write("elsewhere.txt", "keep me\n");
  const std::string address = LoopbackAddress(kBlock, 3);
  std::filesystem::create_symlink(target, folder + "/" + address + ".lock");
  ::setenv("FLASHGATE_LOCK_DIR", folder.c_str(), 1);
  const pid_t sim = SlowDevice(address, 3000);
  const std::string firmware = Firmware();
  const pid_t first = test::Spawn({kFlashgate, "program", firmware, "--device", address, "--no-history", "-q"});
  std::this_thread::sleep_for(300ms);
  const auto second = Flashgate({"reset", "--device", address});
  ::unsetenv("FLASHGATE_LOCK_DIR");
  EXPECT_EQ(second.exitCode, 6) << second.err;
  EXPECT_NE(second.err.find("FLASHGATE_LOCK_DIR is no longer a folder"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("(lock scope " + folder + ")"), std::string::npos) << second.err;
  EXPECT_EQ(test::WaitExit(first, 30s), 0);
  EXPECT_EQ(ReadText(target), "keep me\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "nothing was made in the folder";
  ::kill(sim, SIGTERM);
  test::WaitExit(sim, 5s);
}

// A process that holds the name but never answers (a hung run, or anyone's program) still holds
// it: the unit is busy, named by what the kernel says of the holder.
TEST_F(UnitLockCli, AHolderThatDoesNotAnswerIsStillAHolder) {
  const std::string address = LoopbackAddress(kBlock, 5);
  const std::string ready = (m_dir.Path() / "ready").string();
  const std::string script =
      "import socket, sys, time\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.bind('\\0flashgate/lock/' + sys.argv[1] + '/' + sys.argv[2])\n"
      "s.listen(4)\n"
      "open(sys.argv[3], 'w').close()\n"
      "time.sleep(20)\n";
  const pid_t squatter = test::Spawn({"/usr/bin/python3", "-c", script, m_scope, address, ready});
  for (int i = 0; i < 100 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(ready)) << "the squatter never bound its name";
  const auto refused = Flashgate({"reset", "--device", address, "--trace"});
  ::kill(squatter, SIGKILL);
  test::WaitExit(squatter, 5s);
  EXPECT_EQ(refused.exitCode, 6) << refused.err;
  EXPECT_NE(refused.err.find(address + " is in use by another Flashgate run on this computer, pid " +
                             std::to_string(squatter)),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find(" -> "), std::string::npos) << "nothing was sent";
  const auto free = Flashgate({"reset", "--device", address, "-q"});
  EXPECT_EQ(free.exitCode, 0) << "the kernel let go of the name with its process: " << free.err;
}

// Two users of one station: whoever holds an address, the other is refused before sending and
// told who it is; nothing one user can do with files or folders frees or moves the other's lock.
// Run as root, it switches to nobody for the other user, with a copy of the program it can read.
TEST_F(UnitLockCli, AnotherUsersRunCannotShareTheUnit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a second user";
  const std::filesystem::path shared = m_dir.Path() / "shared";
  std::filesystem::create_directory(shared);
  const std::string program = (shared / "flashgate").string();
  std::filesystem::copy_file(kFlashgate, program);
  const std::string firmware = (shared / "fw.hex").string();
  std::filesystem::copy_file(Firmware(), firmware);
  std::filesystem::permissions(m_dir.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::permissions(shared, std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  const auto nobody = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    arguments.insert(arguments.begin(), asNobody.begin(), asNobody.end());
    return arguments;
  };
  const std::string address = LoopbackAddress(kBlock, 6);
  const pid_t sim = SlowDevice(address, 3000);
  // Nobody holds it: root is refused.
  const pid_t theirs = test::Spawn(nobody({"program", firmware, "--device", address, "--no-history", "-q"}));
  std::this_thread::sleep_for(500ms);
  const auto refused = Flashgate({"program", firmware, "--device", address});
  EXPECT_EQ(refused.exitCode, 6) << refused.err;
  EXPECT_NE(refused.err.find("(user nobody), pid " + std::to_string(theirs)), std::string::npos) << refused.err;
  EXPECT_EQ(test::WaitExit(theirs, 30s), 0);
  // Root holds it: nobody is refused, whatever it does first.
  const pid_t ours = test::Spawn({kFlashgate, "program", firmware, "--device", address, "--no-history", "-q"});
  std::this_thread::sleep_for(500ms);
  const auto theirReset = test::Run(nobody({"reset", "--device", address, "--no-history"}), shared.string(), 30s);
  EXPECT_EQ(theirReset.exitCode, 6) << theirReset.err;
  EXPECT_NE(theirReset.err.find("(user root), pid " + std::to_string(ours)), std::string::npos) << theirReset.err;
  EXPECT_EQ(test::WaitExit(ours, 30s), 0);
  ::kill(sim, SIGTERM);
  test::WaitExit(sim, 5s);
}

}  // namespace
}  // namespace flashgate
