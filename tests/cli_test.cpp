// SPDX-License-Identifier: Apache-2.0
// The flashgate command as a user runs it: a real process against a flashgate-sim process.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <iterator>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <sstream>

#include "image/hex_writer.h"
#include "json_lines.h"
#include "child_process.h"
#include "sim_process.h"
#include "protocol/wire_protocol.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using test::CTempDir;
using test::LoopbackAddress;

constexpr int kBlock = 5;
const std::string kFlashgate = FLASHGATE_BIN;
using test::CSimProcess;
using test::kSim;

// CPU seconds a process has used so far, from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The requests a simulator's --request-log names, in the order they reached it.
// What reached the device, a name a request: every copy on the wire, or (firstCopies) each
// request once, whatever the link sent again because an answer was slow.
std::vector<std::string> RequestNames(const std::string& log, bool firstCopies = false) {
  std::ifstream in(log);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string port, code, name, mark;
    if (!(fields >> port >> code >> name)) continue;
    if (firstCopies && fields >> mark && mark == "again") continue;
    names.push_back(name);
  }
  return names;
}

class CliTest : public testing::Test {
 protected:
  std::string Firmware() {
    return m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 500, 4)));
  }
  test::CProcessResult Flashgate(std::vector<std::string> arguments, std::chrono::seconds limit = 60s) {
    arguments.insert(arguments.begin(), kFlashgate);
    return test::Run(arguments, m_dir.Path().string(), limit);
  }
  CTempDir m_dir;
};

TEST_F(CliTest, ProgramSucceedsOnlyWhenTheDeviceVerified) {
  const std::string address = LoopbackAddress(kBlock, 1);
  CSimProcess sim(address);
  const auto result = Flashgate({"program", Firmware(), "--device", address});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Verification successfull\n"), std::string::npos);
  EXPECT_NE(result.out.find("Result: success"), std::string::npos);
}

TEST_F(CliTest, SimulatorExitsAfterTheRunAndDumpsItsFlash) {
  const std::string address = LoopbackAddress(kBlock, 5);
  const std::string dump = (m_dir.Path() / "flash.bin").string();
  const auto data = test::RandomBytes(16 * 100, 8);
  const std::string firmware = m_dir.Write("small.hex", WriteHex(0x1D000000, data));
  const pid_t sim = test::Spawn({kSim, "--address", address, "--boot-delay", "50", "--once", "--dump-flash", dump});
  std::this_thread::sleep_for(300ms);
  const auto result = Flashgate({"program", firmware, "--device", address, "--quiet"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(test::WaitExit(sim, 5s), 0) << "--once ends the simulator after the run request";
  std::ifstream in(dump, std::ios::binary);
  const std::vector<char> flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(flash.size(), 0x500000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin(), [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  EXPECT_EQ(static_cast<std::uint8_t>(flash[data.size()]), 0xFF);
}

// "--version" alone is the simulator's own version, as for the other programs; the loader's is
// --loader-version, and the old "--version MAJ.MIN" still sets it, with a warning.
TEST_F(CliTest, SimulatorVersionIsTheProgramsAndTheLoadersHasItsOwnOption) {
  const auto version = test::Run({kSim, "--version"}, m_dir.Path().string(), 10s);
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out.rfind(std::string("flashgate-sim ") + FLASHGATE_VERSION + "\n", 0), 0u) << version.out;
  const auto wrong = test::Run({kSim, "--loader-version", "x.y"}, m_dir.Path().string(), 10s);
  EXPECT_EQ(wrong.exitCode, 3);
  EXPECT_NE(wrong.err.find("--loader-version wants MAJ.MIN"), std::string::npos) << wrong.err;
}

// Without --once the simulator goes back to its application after the run request and waits,
// idle, for the next reboot request: a second run on it verifies too.
TEST_F(CliTest, SimulatorIdlesAfterARunAndTakesTheNext) {
  const std::string address = LoopbackAddress(kBlock, 6);
  const pid_t sim = test::Spawn({kSim, "--address", address, "--boot-delay", "50"});
  std::this_thread::sleep_for(300ms);
  const std::string firmware = Firmware();
  EXPECT_EQ(Flashgate({"program", firmware, "--device", address, "--quiet"}).exitCode, 0);
  const double before = CpuSeconds(sim);
  std::this_thread::sleep_for(1s);
  EXPECT_LT(CpuSeconds(sim) - before, 0.3) << "the simulator spins after the run";
  EXPECT_EQ(Flashgate({"program", firmware, "--device", address, "--quiet"}).exitCode, 0);
  ::kill(sim, SIGTERM);
  EXPECT_EQ(test::WaitExit(sim, 5s), 0);
}

TEST_F(CliTest, JsonGivesOneObjectPerLineAndAResult) {
  const std::string address = LoopbackAddress(kBlock, 2);
  CSimProcess sim(address, {"--flip-flash-bit", "1D000010"});
  const auto result = Flashgate({"program", Firmware(), "--device", address, "--json", "--retries", "2"});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  std::istringstream lines(result.out);
  std::string line;
  nlohmann::json last;
  std::vector<std::string> logs;
  const std::regex utc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  while (std::getline(lines, line)) {
    last = nlohmann::json::parse(line);  // throws, failing the test, on anything else
    // The contract's version and the time, on every line, for a reader that keeps many stations' lines.
    EXPECT_EQ(last["schema"], 2) << line;
    EXPECT_TRUE(std::regex_match(last["time"].get<std::string>(), utc)) << line;
    if (last["event"] == "log") logs.push_back(last["text"]);
  }
  EXPECT_EQ(last["event"], "result");
  EXPECT_EQ(last["outcome"], "verification_failed");
  EXPECT_EQ(last["exit_code"], 1);
  EXPECT_FALSE(last["station"].get<std::string>().empty());
  EXPECT_NE(last["device_crc"], last["crc"]);
  EXPECT_EQ(last["reason"], fmt::format("verification failed: the device's CRC is {}, the file's is {}",
                                        last["device_crc"].get<std::string>(), last["crc"].get<std::string>()));
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[logs.size() - 2], "Verification failed");
  EXPECT_EQ(logs.back(), fmt::format("The device's CRC is {}; the file's is {}", last["device_crc"].get<std::string>(),
                                     last["crc"].get<std::string>()));
}

TEST_F(CliTest, InfoAndResetAgainstARunningDevice) {
  const std::string address = LoopbackAddress(kBlock, 3);
  // The loader's version in the old spelling, still taken for one release.
  CSimProcess sim(address, {"--start-in-boot-loader", "--version", "2.5"});
  const auto info = Flashgate({"info", "--device", address});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("Onboard Bootloader Version: 2.5"), std::string::npos);
  const auto reset = Flashgate({"reset", "--device", address, "--quiet"});
  EXPECT_EQ(reset.exitCode, 0) << reset.err;
  EXPECT_EQ(reset.out, "Result: the reboot request was sent to the application\n");
}

struct InvalidCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

class CliInvalidInput : public CliTest, public testing::WithParamInterface<InvalidCase> {};

TEST_P(CliInvalidInput, ExitsThreeBeforeSendingAnything) {
  std::vector<std::string> arguments;
  for (const auto& argument : GetParam().arguments) {
    arguments.push_back(argument == "GOOD" ? Firmware() : argument == "BAD" ? m_dir.Write("bad.hex", ":0400000001020304F0\n") : argument);
  }
  const auto result = Flashgate(arguments, 10s);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliInvalidInput,
    testing::Values(
        InvalidCase{"BadAddress", {"program", "GOOD", "--device", "127.0.5"}, "invalid device address '127.0.5'"},
        InvalidCase{"ZeroAddress", {"program", "GOOD", "--device", "0.0.0.0"}, "invalid device address '0.0.0.0'"},
        InvalidCase{"BadFile", {"program", "BAD", "--device", "127.0.5.9"}, "line 1: checksum mismatch"},
        InvalidCase{"MissingFile", {"program", "/nonexistent.hex", "--device", "127.0.5.9"}, "cannot open"},
        InvalidCase{"NoDevice", {"program", "GOOD"}, "--device is required"},
        InvalidCase{"RetriesNegative", {"program", "GOOD", "--device", "127.0.5.9", "--retries", "-1"}, "--retries"},
        InvalidCase{"BootWaitTooShort", {"program", "GOOD", "--device", "127.0.5.9", "--boot-wait", "0"}, "--boot-wait"},
        InvalidCase{"NoCommand", {}, "A subcommand is required"},
        InvalidCase{"InspectBad", {"inspect", "BAD"}, "bad.hex: line 1: checksum mismatch (expected 0xF2, found 0xF0)"}),
    [](const auto& param) { return std::string(param.param.name); });

// A copy interrupted on its way to the station: every line it has is good, the end is missing.
// inspect, program and verify refuse it before anything is sent, and say where it ends.
TEST_F(CliTest, AFileCutShortIsRefusedAndNothingIsSent) {
  const std::string address = LoopbackAddress(kBlock, 70);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  CSimProcess sim(address, {"--request-log", log});
  const std::string whole = test::ReadText(Firmware());
  std::size_t fifty = 0;
  for (int line = 0; line < 50; ++line) fifty = whole.find('\n', fifty) + 1;
  const std::string byLines = m_dir.Write("cut.hex", whole.substr(0, fifty));
  const std::string byBytes = m_dir.Write("half.hex", whole.substr(0, whole.size() / 2));
  const std::string cutShort = "the file ends at line 50 without an end-of-file record: it may have been cut short";
  for (const std::vector<std::string>& command : {std::vector<std::string>{"inspect", byLines},
                                                  {"program", byLines, "--device", address},
                                                  {"verify", byLines, "--device", address}}) {
    std::vector<std::string> withJson = command;
    withJson.push_back("--json");
    const auto result = Flashgate(withJson);
    EXPECT_EQ(result.exitCode, 3) << command[0] << ": " << result.err;
    EXPECT_NE(result.err.find(byLines + ": " + cutShort), std::string::npos) << command[0] << ": " << result.err;
    const auto last = test::JsonLines(result.out).back();
    EXPECT_EQ(last["outcome"], "invalid_input") << command[0];
    EXPECT_NE(last["reason"].get<std::string>().find(cutShort), std::string::npos) << command[0];
  }
  // Cut inside a line, the last line is what gives it away.
  const auto half = Flashgate({"program", byBytes, "--device", address});
  EXPECT_EQ(half.exitCode, 3) << half.err;
  EXPECT_NE(half.err.find(byBytes + ": line "), std::string::npos) << half.err;
  sim.Stop();
  EXPECT_EQ(test::ReadText(log), "") << "the device heard nothing";
}

TEST_F(CliTest, HelpAndVersion) {
  EXPECT_EQ(Flashgate({"--help"}).exitCode, 0);
  const auto version = Flashgate({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind(std::string("flashgate ") + FLASHGATE_VERSION + "\n", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("License Apache-2.0: Apache License, Version 2.0"), std::string::npos) << version.out;
}

// Files made by other tools: inspect's range and CRC agree with srec_cat's CRC-16/XMODEM over
// the same 0xFF-filled range.
TEST_F(CliTest, InspectAgreesWithSrecCat) {
  struct Case {
    std::size_t size;
    std::uint32_t offset;
    bool objcopy;
  };
  for (const Case c : {Case{4096, 0, false}, Case{1001, 3, false}, Case{70001, 0x10, false}, Case{5003, 0, true}}) {
    const std::string binary = m_dir.Write("data.bin", std::string(reinterpret_cast<const char*>(test::RandomBytes(c.size, c.size).data()), c.size));
    const std::string hex = (m_dir.Path() / "made.hex").string();
    const std::string address = fmt::format("0x{:08X}", 0x1D000000 + c.offset);
    const auto made = c.objcopy ? test::Run({"/usr/bin/objcopy", "-I", "binary", "-O", "ihex", "--change-addresses", address, binary, hex}, m_dir.Path().string())
                                : test::Run({"/usr/bin/srec_cat", binary, "-binary", "-offset", address, "-o", hex, "-intel"}, m_dir.Path().string());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto inspected = Flashgate({"inspect", hex, "--json"});
    ASSERT_EQ(inspected.exitCode, 0) << inspected.err;
    const auto json = nlohmann::json::parse(inspected.out);
    const std::uint32_t start = static_cast<std::uint32_t>(std::stoul(json["start"].get<std::string>(), nullptr, 16)) & 0x7FFFFFFF;
    const std::uint32_t length = json["length"];
    const std::string crcFile = (m_dir.Path() / "crc.bin").string();
    const auto crc = test::Run({"/usr/bin/srec_cat", hex, "-intel", "-fill", "0xFF", fmt::format("0x{:X}", start), fmt::format("0x{:X}", start + length),
                                "-crop", fmt::format("0x{:X}", start), fmt::format("0x{:X}", start + length),
                                "-CRC16_Big_Endian", fmt::format("0x{:X}", start + length), "-XMODEM",
                                "-crop", fmt::format("0x{:X}", start + length), fmt::format("0x{:X}", start + length + 2),
                                "-offset", fmt::format("-0x{:X}", start + length), "-o", crcFile, "-binary"},
                               m_dir.Path().string());
    ASSERT_EQ(crc.exitCode, 0) << crc.err;
    std::ifstream in(crcFile, std::ios::binary);
    const int high = in.get();
    const int low = in.get();
    EXPECT_EQ(json["crc"], fmt::format("0x{:02X}{:02X}", high, low)) << "size " << c.size;
    EXPECT_EQ(length, c.size + c.offset % 4 + (c.size + c.offset) % 4) << "size " << c.size;
  }
}

TEST_F(CliTest, CtrlCStopsCleanlyAndSaysWhereTheDeviceWasLeft) {
  const std::string address = LoopbackAddress(kBlock, 4);
  CSimProcess sim(address, {"--no-boot-loader"});
  const std::string out = (m_dir.Path() / "out.txt").string();
  const std::string err = (m_dir.Path() / "err.txt").string();
  const pid_t pid = test::Spawn({kFlashgate, "program", Firmware(), "--device", address}, out, err);
  std::this_thread::sleep_for(4s);  // past the three reboot sends: waiting for the boot loader
  const auto start = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  EXPECT_EQ(test::WaitExit(pid, 10s), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::ifstream errors(err);
  const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Interrupted while waiting for the boot loader"), std::string::npos) << text;
}

// Default timing, no device: three reboot sends a second apart and, from the first of them,
// sixty info sends 200 ms apart: 12 s in all, no later than a fixed reboot phase (15 s).
TEST(CliSlow, NoDeviceEndsWithNoResponseAfterTheFullWait) {
  CTempDir dir;
  const std::string firmware = dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 1)));
  const auto start = std::chrono::steady_clock::now();
  const auto result = test::Run({kFlashgate, "program", firmware, "--device", LoopbackAddress(kBlock, 40)}, dir.Path().string());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find("No Response from the device. Operation failed"), std::string::npos);
  EXPECT_GT(took, 11500ms);
  EXPECT_LT(took, 15s);
}


// Hostile files, addresses and arguments through the real binary: each ends with its exit
// status and its reason on stderr, before anything is sent; with --json, the last line is a
// result object that parses.
struct HostileCase {
  const char* name;
  std::vector<std::string> arguments;  // FILE, DIR, FIFO, BIG, GOOD stand for fixtures
  int exitCode;
  const char* message;
};

class CliHostileInput : public CliTest, public testing::WithParamInterface<HostileCase> {
 protected:
  std::string Fixture(const std::string& name) {
    if (name == "DIR") return m_dir.Path().string();
    if (name == "FIFO") {
      const std::string path = (m_dir.Path() / "pipe.hex").string();
      ::mkfifo(path.c_str(), 0600);
      return path;
    }
    if (name == "BIG") {
      // Sparse: no disk is used, and nothing of it may be read.
      const std::string path = m_dir.Write("big.hex", "");
      std::filesystem::resize_file(path, 300u * 1024 * 1024);
      return path;
    }
    if (name == "GOOD") return Firmware();
    return name;
  }
};

TEST_P(CliHostileInput, RefusedWithItsReasonAndAResultLine) {
  std::vector<std::string> arguments;
  for (const auto& argument : GetParam().arguments) arguments.push_back(Fixture(argument));
  arguments.push_back("--json");
  const auto started = std::chrono::steady_clock::now();
  const auto result = Flashgate(arguments, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "refused at once";
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.out << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  nlohmann::json last;
  while (std::getline(lines, line)) last = nlohmann::json::parse(line);
  EXPECT_EQ(last["event"], "result") << result.out;
  EXPECT_EQ(last["exit_code"], GetParam().exitCode);
  EXPECT_NE(last["reason"].get<std::string>().find(GetParam().message), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliHostileInput,
    testing::Values(
        HostileCase{"Directory", {"program", "DIR", "--device", "127.0.5.9"}, 3, "it is a directory, not a firmware file"},
        HostileCase{"InspectDirectory", {"inspect", "DIR"}, 3, "it is a directory"},
        HostileCase{"Fifo", {"inspect", "FIFO"}, 3, "it is a FIFO"},
        HostileCase{"DevZero", {"program", "/dev/zero", "--device", "127.0.5.9"}, 3, "it is a character device"},
        HostileCase{"OverSize", {"inspect", "BIG"}, 3, "larger than any firmware file for this device"},
        HostileCase{"Broadcast", {"program", "GOOD", "--device", "255.255.255.255"}, 3, "the broadcast address is not one device's"},
        HostileCase{"Multicast", {"program", "GOOD", "--device", "224.0.0.1"}, 3, "a multicast address is not one device's"},
        HostileCase{"LoopbackBroadcast", {"program", "GOOD", "--device", "127.255.255.255"}, 3,
                    "the broadcast address of the loopback network is not one device's"},
        HostileCase{"UsageError", {"program", "GOOD", "--device", "127.0.5.9", "--no-such-option"}, 3, "--no-such-option"},
        HostileCase{"MissingDevice", {"program", "GOOD"}, 3, "--device is required"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(CliTest, CommonOptionsGoBeforeOrAfterTheSubcommand) {
  const std::string firmware = Firmware();
  for (const auto& arguments : {std::vector<std::string>{"--json", "inspect", firmware},
                                std::vector<std::string>{"inspect", firmware, "--json"}}) {
    const auto result = Flashgate(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["outcome"], "valid");
  }
}

// A Latin-1 file name is not UTF-8: the JSON replaces it, and a verified flash stays exit 0.
TEST_F(CliTest, NameThatIsNotUtf8StillGivesValidJson) {
  const std::string address = LoopbackAddress(kBlock, 7);
  CSimProcess sim(address);
  const std::string firmware = m_dir.Write("fw\xE9.hex", WriteHex(0x1D000000, test::RandomBytes(256, 2)));
  const auto result = Flashgate({"program", firmware, "--device", address, "--json"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  nlohmann::json last;
  while (std::getline(lines, line)) last = nlohmann::json::parse(line);
  EXPECT_EQ(last["outcome"], "verified");
  EXPECT_NE(last["file"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD in place of 0xE9";
}

// `flashgate program ... | head -1`: stdout closes after the first line, and the run goes on
// to a verified flash.
TEST_F(CliTest, ClosedStdoutDoesNotStopTheRun) {
  const std::string address = LoopbackAddress(kBlock, 8);
  const pid_t sim = test::Spawn({kSim, "--address", address, "--boot-delay", "50", "--once"});
  std::this_thread::sleep_for(300ms);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string firmware = Firmware();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    ::execl(kFlashgate.c_str(), kFlashgate.c_str(), "program", firmware.c_str(), "--device", address.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char first[64];
  pollfd readable{pipeFds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the first line within 10 s";
  EXPECT_GT(::read(pipeFds[0], first, sizeof first), 0);
  ::close(pipeFds[0]);  // as head does after its line
  EXPECT_EQ(test::WaitExit(pid, 30s), 0) << "the flash went on to its verification";
  EXPECT_EQ(test::WaitExit(sim, 5s), 0) << "the simulator saw the run request (--once)";
}

// With -v, the phase it was stopped in is reported too, with how long it had run.
TEST_F(CliTest, SigtermDuringProgrammingExits143AndSaysWhereTheDeviceIs) {
  const std::string address = LoopbackAddress(kBlock, 9);
  CSimProcess sim(address, {"--reply-delay", "40"});
  const std::string out = (m_dir.Path() / "out.txt").string();
  const std::string err = (m_dir.Path() / "err.txt").string();
  const pid_t pid = test::Spawn({kFlashgate, "program", Firmware(), "--device", address, "-v"}, out, err);
  // Connected by about 0.3 s; 46 frames at 40 ms each keep it programming until about 2 s.
  std::this_thread::sleep_for(1200ms);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(test::WaitExit(pid, 10s), 143);
  std::ifstream errors(err);
  const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Interrupted while programming"), std::string::npos) << text;
  EXPECT_NE(text.find(address + ": erasing from "), std::string::npos) << text;
  const std::size_t open = text.find(address + ": programming from ");
  ASSERT_NE(open, std::string::npos) << "-v reports the phase the run was stopped in\n" << text;
  EXPECT_NE(text.find(" s, interrupted after ", open), std::string::npos) << text;
}

TEST_F(CliTest, VerificationFailureNamesBothCrcs) {
  const std::string address = LoopbackAddress(kBlock, 10);
  CSimProcess sim(address, {"--flip-flash-bit", "1D000010"});
  const auto result = Flashgate({"program", Firmware(), "--device", address, "--quiet"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("verification failed: the device's CRC is 0x"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(", the file's is 0x"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("Result: failed"), std::string::npos) << "--quiet keeps the result";
}

// In a network namespace of its own the loopback interface is down: every send is refused, and
// the run must say so at once rather than after the whole wait.
TEST_F(CliTest, RefusedSendEndsTheRunAtOnceWithTheSystemsReason) {
  if (test::Run({"/usr/bin/unshare", "-n", "/bin/true"}, m_dir.Path().string()).exitCode != 0) {
    GTEST_SKIP() << "no network namespaces here (unshare -n refused)";
  }
  const auto started = std::chrono::steady_clock::now();
  const auto result = test::Run({"/usr/bin/unshare", "-n", kFlashgate, "program", Firmware(), "--device", "127.0.0.1"},
                                m_dir.Path().string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
  EXPECT_NE(result.err.find("Network is unreachable"), std::string::npos) << result.err;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerRuntime = true;
#elif defined(__has_feature)
constexpr bool kSanitizerRuntime = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizerRuntime = false;
#endif

TEST_F(CliTest, NoDescriptorForTheFileIsALocalFailure) {
  if (kSanitizerRuntime) GTEST_SKIP() << "a sanitizer runtime needs descriptors of its own before main";
  const auto result = test::Run({"/usr/bin/prlimit", "--nofile=4:4", kFlashgate, "program", Firmware(), "--device",
                                 LoopbackAddress(kBlock, 11)},
                                m_dir.Path().string());
  EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
  EXPECT_NE(result.err.find("Too many open files"), std::string::npos) << result.err;
}


// Splits what a terminal received into the pieces each drawn from column 0, with the cursor codes
// taken out, so the width each one takes on the screen can be measured.
std::vector<std::string> ScreenPieces(const std::string& screen) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const char c = screen[i];
    if (c == '\r' || c == '\n') {
      pieces.emplace_back();
    } else if (c == '\033' && i + 1 < screen.size() && screen[i + 1] == '[') {
      i += 2;
      while (i < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i]))) ++i;
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Many devices in one run, each simulator on its own address.
class CliManyDevices : public CliTest {};
using test::JsonLines;

TEST_F(CliManyDevices, AllVerifyAndTheSummarySaysSo) {
  std::vector<std::unique_ptr<CSimProcess>> sims;
  std::vector<std::string> arguments = {"program", Firmware()};
  for (int host = 20; host <= 22; ++host) {
    sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, host)));
    arguments.insert(arguments.end(), {"--device", LoopbackAddress(kBlock, host)});
  }
  const auto result = Flashgate(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Summary: 3 of 3 devices verified in "), std::string::npos) << result.out;
  for (int host = 20; host <= 22; ++host) {
    EXPECT_NE(result.out.find(LoopbackAddress(kBlock, host) + "       verified"), std::string::npos) << result.out;
  }
  arguments[0] = "verify";
  const auto checked = Flashgate(arguments);
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("Summary: 3 of 3 devices hold this firmware in "), std::string::npos) << checked.out;
}

// The live view of many devices on a terminal: one line a device, each cut to the width, so
// the cursor-up redraw stays in place; on a terminal too short for it, prefixed log lines.
TEST_F(CliManyDevices, LiveViewFitsTheTerminalOrGivesWayToLines) {
  std::vector<std::unique_ptr<CSimProcess>> sims;
  std::vector<std::string> command = {kFlashgate, "program", Firmware()};
  for (int host = 41; host <= 43; ++host) {
    sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, host), std::vector<std::string>{"--reply-delay", "5"}));
    command.insert(command.end(), {"--device", LoopbackAddress(kBlock, host)});
  }
  const std::map<std::string, std::optional<std::string>> xterm = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}};
  constexpr unsigned short kColumns = 30;
  const auto tall = test::RunOnTerminal(command, kColumns, xterm, 24);
  ASSERT_EQ(tall.exitCode, 0) << tall.screen;
  EXPECT_NE(tall.screen.find("\033[3A"), std::string::npos) << "three lines redrawn in place\n" << tall.screen;
  EXPECT_EQ(tall.screen.find(LoopbackAddress(kBlock, 41) + ": Flash Erased"), std::string::npos) << tall.screen;
  for (const std::string& piece : ScreenPieces(tall.screen)) {
    if (piece.rfind(LoopbackAddress(kBlock, 0).substr(0, 8), 0) == 0 && piece.find("programming") != std::string::npos) {
      EXPECT_LT(piece.size(), kColumns) << piece;
    }
  }
  const auto shorter = test::RunOnTerminal(command, kColumns, xterm, 3);
  ASSERT_EQ(shorter.exitCode, 0) << shorter.screen;
  EXPECT_EQ(shorter.screen.find("\033["), std::string::npos) << shorter.screen;
  for (int host = 41; host <= 43; ++host) {
    EXPECT_NE(shorter.screen.find(LoopbackAddress(kBlock, host) + ": Flash Erased"), std::string::npos) << shorter.screen;
  }
}

// A silent device, one whose flash holds a wrong bit, and one whose replies are repeated and
// stray, among a good one: each ends its own way, the others are not disturbed, and the exit
// status is the worst outcome's.
TEST_F(CliManyDevices, FailuresStayWithTheirDeviceAndTheWorstOutcomeIsTheExitStatus) {
  CSimProcess good(LoopbackAddress(kBlock, 23));
  CSimProcess flipped(LoopbackAddress(kBlock, 24), {"--flip-flash-bit", "1D000010"});
  CSimProcess noisy(LoopbackAddress(kBlock, 25), {"--stray-reply", "3:2", "--duplicate-replies", "100"});
  const std::string silent = LoopbackAddress(kBlock, 26);  // nothing listens there
  const auto result = Flashgate({"program", Firmware(), "--json", "--device", LoopbackAddress(kBlock, 23), "--device",
                                 LoopbackAddress(kBlock, 24), "--device", LoopbackAddress(kBlock, 25), "--device", silent});
  EXPECT_EQ(result.exitCode, 1) << "a wrong CRC ranks above no response";
  const auto events = JsonLines(result.out);
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i].contains("device")) << events[i].dump();
  const nlohmann::json& summary = events.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["exit_code"], 1);
  std::map<std::string, std::string> outcomes;
  for (const auto& device : summary["devices"]) outcomes[device["device"]] = device["outcome"];
  EXPECT_EQ(outcomes[LoopbackAddress(kBlock, 23)], "verified");
  EXPECT_EQ(outcomes[LoopbackAddress(kBlock, 24)], "verification_failed");
  EXPECT_EQ(outcomes[LoopbackAddress(kBlock, 25)], "verified");
  EXPECT_EQ(outcomes[silent], "no_response");
  EXPECT_NE(result.err.find(silent + ": no response from the device"), std::string::npos) << result.err;
}

TEST_F(CliManyDevices, ABadOrRepeatedAddressInTheListSendsNothing) {
  CSimProcess sim(LoopbackAddress(kBlock, 27), {"--once"});
  const std::string firmware = Firmware();
  struct Case {
    std::string list;
    std::string message;
  };
  const std::string list = (m_dir.Path() / "list.txt").string();
  for (const Case& c : {Case{"# rack A\n127.0.5.27\n\n127.0.5.28   # top\n127.0.5.27\n",
                             list + ":5: duplicate device address 127.0.5.27 (already given at " + list + ":2)"},
                        Case{"127.0.5.27\n224.0.0.9\n", list + ":2: invalid device address '224.0.0.9'"}}) {
    m_dir.Write("list.txt", c.list);
    const auto result = Flashgate({"program", firmware, "--devices", list}, 10s);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // Had anything reached it, the first run request would have ended this --once simulator.
  EXPECT_EQ(Flashgate({"program", firmware, "--device", LoopbackAddress(kBlock, 27), "--quiet"}).exitCode, 0);
}

// Never more than two devices past their reboot request at once, as the events show them.
TEST_F(CliManyDevices, JobsCapsTheDevicesRunningAtOnce) {
  std::vector<std::unique_ptr<CSimProcess>> sims;
  std::vector<std::string> arguments = {"program", Firmware(), "--jobs", "2", "--json"};
  for (int host = 30; host <= 33; ++host) {
    sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, host), std::vector<std::string>{"--reply-delay", "2"}));
    arguments.insert(arguments.end(), {"--device", LoopbackAddress(kBlock, host)});
  }
  const auto result = Flashgate(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  int running = 0;
  int most = 0;
  int results = 0;
  for (const auto& event : JsonLines(result.out)) {
    if (event["event"] == "start") most = std::max(most, ++running);
    if (event["event"] == "result") {
      --running;
      ++results;
      EXPECT_EQ(event["outcome"], "verified");
    }
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(results, 4);
}

TEST_F(CliManyDevices, CtrlCStopsEveryDeviceAndSaysWhereEachWasLeft) {
  CSimProcess a(LoopbackAddress(kBlock, 34), {"--no-boot-loader"});
  CSimProcess b(LoopbackAddress(kBlock, 35), {"--no-boot-loader"});
  const std::string out = (m_dir.Path() / "out.txt").string();
  const std::string err = (m_dir.Path() / "err.txt").string();
  const pid_t pid = test::Spawn({kFlashgate, "program", Firmware(), "--device", LoopbackAddress(kBlock, 34), "--device",
                                 LoopbackAddress(kBlock, 35), "--device", LoopbackAddress(kBlock, 36), "--jobs", "2"},
                                out, err);
  std::this_thread::sleep_for(1500ms);
  ::kill(pid, SIGINT);
  EXPECT_EQ(test::WaitExit(pid, 10s), 130);
  std::ifstream errors(err);
  const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  for (int host : {34, 35}) {
    EXPECT_NE(text.find(LoopbackAddress(kBlock, host) + ": Interrupted while waiting for the boot loader"), std::string::npos) << text;
  }
  EXPECT_NE(text.find(LoopbackAddress(kBlock, 36) + ": Interrupted before anything was sent to this device"), std::string::npos) << text;
}


// verify and --skip-if-same only ask: the simulator's own log of what it received shows no erase
// and no program request after the first run, whether the device holds the file or not.
TEST_F(CliTest, VerifyAndSkipIfSameAskBeforeErasing) {
  const std::string address = LoopbackAddress(kBlock, 12);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  CSimProcess sim(address, {"--request-log", log});
  const std::string firmware = Firmware();
  const std::string other = m_dir.Write("other.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 50, 99)));
  ASSERT_EQ(Flashgate({"program", firmware, "--device", address, "--quiet"}).exitCode, 0);
  const auto same = Flashgate({"verify", firmware, "--device", address});
  EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("Result: the device holds this firmware"), std::string::npos) << same.out;
  const auto differs = Flashgate({"verify", other, "--device", address});
  EXPECT_EQ(differs.exitCode, 1);
  EXPECT_NE(differs.out.find("The device does not hold this firmware"), std::string::npos) << differs.out;
  EXPECT_NE(differs.err.find("the device's CRC is 0x"), std::string::npos) << differs.err;
  const auto skipped = Flashgate({"program", firmware, "--device", address, "--skip-if-same", "--json"});
  EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_NE(skipped.out.find("\"outcome\":\"up_to_date\""), std::string::npos) << skipped.out;
  ASSERT_EQ(sim.Stop(), 0);

  const std::vector<std::string> names = RequestNames(log, true);
  const auto firstRun = std::find(names.begin(), names.end(), "run");
  ASSERT_NE(firstRun, names.end()) << "the first program run ended with a run request";
  EXPECT_EQ(std::count(names.begin(), firstRun, "erase"), 1);
  const std::vector<std::string> after(firstRun + 1, names.end());
  EXPECT_EQ(std::count(after.begin(), after.end(), "erase"), 0) << testing::PrintToString(after);
  EXPECT_EQ(std::count(after.begin(), after.end(), "program"), 0) << testing::PrintToString(after);
  // The 8,000-byte file is two blocks: each check that finds it asks for the whole range and both
  // blocks; the one that differs stops at the whole range.
  EXPECT_EQ(std::count(after.begin(), after.end(), "verify"), 3 + 1 + 3);
  EXPECT_EQ(std::count(after.begin(), after.end(), "run"), 3) << "each check starts the application";
}


// --retries counts re-sends: with none, an unanswered erase (5 s a send) ends after one send,
// not three, as the simulator's log of what reached it shows. --boot-wait bounds how long the
// boot loader is asked for.
TEST_F(CliTest, RetriesCountResendsAndBootWaitBoundsTheWait) {
  const std::string address = LoopbackAddress(kBlock, 13);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  CSimProcess sim(address, {"--ignore-command", "2", "--request-log", log});
  auto started = std::chrono::steady_clock::now();
  auto result = Flashgate({"program", Firmware(), "--device", address, "--retries", "0", "--quiet"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_GT(took, 4800ms);
  EXPECT_LT(took, 9s) << "one erase send, not three";
  ASSERT_EQ(sim.Stop(), 0);
  const std::vector<std::string> names = RequestNames(log);
  EXPECT_EQ(std::count(names.begin(), names.end(), "erase"), 1) << "on the wire: " << testing::PrintToString(names);

  started = std::chrono::steady_clock::now();
  result = Flashgate({"program", Firmware(), "--device", LoopbackAddress(kBlock, 14), "--boot-wait", "1", "--quiet"});
  took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_GT(took, 900ms);
  EXPECT_LT(took, 3s);
}


// The trace of a short run: every request and reply in order, with their codes, on stderr only.
TEST_F(CliTest, TraceListsEveryDatagramInOrder) {
  const std::string address = LoopbackAddress(kBlock, 15);
  CSimProcess sim(address);
  const auto result = Flashgate({"program", Firmware(), "--device", address, "--trace", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  std::vector<std::string> kinds;
  std::vector<std::string> events;
  std::istringstream err(result.err);
  for (std::string line; std::getline(err, line);) {
    if (line.rfind("trace ", 0) != 0) continue;
    // The link's own decisions have lines of their own, between the datagrams.
    if (line.find(" ms -- " + address + " ") != std::string::npos) {
      events.push_back(line.substr(line.find(address) + address.size() + 1));
      continue;
    }
    const std::size_t at = line.find(address + ":");
    ASSERT_NE(at, std::string::npos) << line;
    // "-> 127.0.5.15:6232 erase request, 1 data byte: 01 ..." gives "-> 6232 erase request".
    const std::string direction = line.substr(at - 3, 2);
    const std::string rest = line.substr(at + address.size() + 1);
    const std::string kind = direction + " " + rest.substr(0, rest.find_first_of(",:"));
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  // Repeats of one kind in a row are folded: the loader may be asked more than once before it
  // is up. After that the run is fixed: frames and their replies alternate, then verify, run.
  const std::vector<std::string> start = {"-> 6231 reboot request", "-> 6232 info request", "<- 6232 info reply",
                                          "-> 6232 erase request",  "<- 6232 erase reply"};
  ASSERT_GE(kinds.size(), start.size() + 5) << ::testing::PrintToString(kinds);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 5), start);
  for (std::size_t i = start.size(); i + 3 < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i], (i - start.size()) % 2 == 0 ? "-> 6232 program request" : "<- 6232 program reply") << i;
  }
  EXPECT_EQ(kinds[kinds.size() - 3], "-> 6232 verify request");
  EXPECT_EQ(kinds[kinds.size() - 2], "<- 6232 verify reply");
  EXPECT_EQ(kinds.back(), "-> 6232 run request");
  EXPECT_NE(result.err.find("verify request, 11 data bytes, start 0x9D000000, length 8000, CRC 0x"), std::string::npos);
  // A machine busy enough to wake us a millisecond late may have a frame sent again early; the
  // device's second answer is then told as what it is, between the two.
  ASSERT_GE(events.size(), 2u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "the boot loader answers from UDP port 6232; only that port is heard from now on");
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind("a re-sent program request was answered again, ", 0), 0u) << events[i];
  }
  EXPECT_EQ(events.back().rfind("frames answered in ", 0), 0u) << "what the link learned of the device: " << events.back();
}


struct TerminalCase {
  std::string name;
  std::map<std::string, std::optional<std::string>> environment;
  std::vector<std::string> options;
  bool bar;  // a live bar, redrawn with cursor codes; otherwise no code at all
};

// The progress line as an operator sees it on a narrow terminal: a bar that never wraps, plain
// lines when the terminal or the user asks for them, nothing with --no-progress.
TEST_F(CliTest, ProgressLineFitsTheTerminalOrStaysPlain) {
  const std::string address = LoopbackAddress(kBlock, 16);
  CSimProcess sim(address, {"--reply-delay", "10"});  // about half a second of programming
  const std::string firmware = Firmware();
  const std::vector<TerminalCase> cases = {
      {"xterm", {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}, {}, true},
      {"dumb", {{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}}, {}, false},
      {"no TERM", {{"TERM", std::nullopt}, {"NO_COLOR", std::nullopt}}, {}, false},
      {"NO_COLOR", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, {}, false},
      {"--no-progress", {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}, {"--no-progress"}, false},
  };
  constexpr unsigned short kColumns = 40;
  for (const TerminalCase& terminal : cases) {
    std::vector<std::string> command = {kFlashgate, "program", firmware, "--device", address};
    command.insert(command.end(), terminal.options.begin(), terminal.options.end());
    const auto run = test::RunOnTerminal(command, kColumns, terminal.environment);
    ASSERT_EQ(run.exitCode, 0) << terminal.name << "\n" << run.screen;
    EXPECT_NE(run.screen.find("Result: success"), std::string::npos) << terminal.name;
    EXPECT_EQ(run.screen.find("\033[") != std::string::npos, terminal.bar) << terminal.name << "\n" << run.screen;
    const bool barDrawn = run.screen.find("Programming [") != std::string::npos;
    EXPECT_EQ(barDrawn, terminal.bar) << terminal.name << "\n" << run.screen;
    if (terminal.options == std::vector<std::string>{"--no-progress"}) {
      EXPECT_EQ(run.screen.find("Programming: "), std::string::npos) << "no plain progress lines either";
    }
    if (!terminal.bar) continue;
    for (const std::string& piece : ScreenPieces(run.screen)) {
      if (piece.rfind("Programming [", 0) == 0) {
        EXPECT_LT(piece.size(), kColumns) << piece;
      }
    }
  }
}


// Sets an environment variable for the commands a test starts, and restores it after.
class CScopedEnvironment {
 public:
  CScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~CScopedEnvironment() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// FLASHGATE_DEVICE stands in for --device, never over it, and is checked like it.
TEST_F(CliTest, DeviceFromTheEnvironmentUnlessTheCommandLineNamesOne) {
  const std::string address = LoopbackAddress(kBlock, 17);
  const std::string silent = LoopbackAddress(kBlock, 18);  // nothing listens there
  CSimProcess sim(address, {"--start-in-boot-loader"});
  {
    CScopedEnvironment environment("FLASHGATE_DEVICE", address);
    const auto used = Flashgate({"info", "--json"});
    EXPECT_EQ(used.exitCode, 0) << used.out << used.err;
    EXPECT_NE(used.out.find("\"device\":\"" + address + "\""), std::string::npos) << used.out;
  }
  {
    CScopedEnvironment environment("FLASHGATE_DEVICE", silent);
    const auto overridden = Flashgate({"info", "--device", address, "--json"});
    EXPECT_EQ(overridden.exitCode, 0) << overridden.out << overridden.err;
    EXPECT_NE(overridden.out.find("\"device\":\"" + address + "\""), std::string::npos) << overridden.out;
    EXPECT_EQ(overridden.out.find(silent), std::string::npos) << overridden.out;
  }
  {
    CScopedEnvironment environment("FLASHGATE_DEVICE", "255.255.255.255");
    const auto refused = Flashgate({"program", Firmware()});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find("FLASHGATE_DEVICE: "), std::string::npos) << refused.err;
  }
}

// --verbose: every phase of the run in order, each starting where the last ended, on stderr;
// with --json a phase event for each too, and stdout stays JSON.
TEST_F(CliTest, VerboseGivesEachPhaseWithItsStartAndDuration) {
  const std::string address = LoopbackAddress(kBlock, 19);
  CSimProcess sim(address, {"--erase-time", "200"});
  const auto result = Flashgate({"program", Firmware(), "--device", address, "-v", "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<nlohmann::json> phases;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) {
    ASSERT_TRUE(nlohmann::json::accept(line)) << line;
    const auto event = nlohmann::json::parse(line);
    if (event["event"] == "phase") phases.push_back(event);
  }
  const std::vector<std::string> expected = {"waiting for boot loader", "erasing", "programming", "verifying"};
  ASSERT_EQ(phases.size(), expected.size()) << result.out;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(phases[i]["phase"], expected[i]);
    EXPECT_EQ(phases[i]["device"], address);
    const std::string line = fmt::format("flashgate: {}: {} from {:.3f} s, took {:.3f} s", address, expected[i],
                                         phases[i]["start_s"].get<double>(), phases[i]["duration_s"].get<double>());
    EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    if (i > 0) {
      const double previousEnd = phases[i - 1]["start_s"].get<double>() + phases[i - 1]["duration_s"].get<double>();
      EXPECT_NEAR(phases[i]["start_s"].get<double>(), previousEnd, 1e-6);
    }
  }
  EXPECT_GT(phases[1]["duration_s"].get<double>(), 0.19) << "the erase takes the device 200 ms";
  EXPECT_LT(phases[1]["duration_s"].get<double>(), 1.0);
}

}  // namespace
}  // namespace flashgate

namespace flashgate {
namespace {

using test::ReadText;

using Bytes = std::vector<std::uint8_t>;

// A stderr that nobody reads (here a FIFO whose reader never reads) blocks only the writer of
// stderr: the run goes on past the point where the pipe is full, and Ctrl-C acts at once.
TEST_F(CliTest, StderrThatNobodyReadsStopsNeitherTheRunNorCtrlC) {
  const std::string address = LoopbackAddress(kBlock, 50);
  CSimProcess sim(address, {"--ignore-command", "4"});  // verify unanswered: the run waits there
  const std::string firmware = m_dir.Write("big.hex", WriteHex(0x1D000000, test::RandomBytes(64 * 1024, 50)));
  const std::string fifo = (m_dir.Path() / "stderr.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int unread = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(unread, 0);
  const std::string out = (m_dir.Path() / "out.txt").string();
  // About 750 trace lines, well past what the pipe holds.
  const pid_t pid = test::Spawn({kFlashgate, "program", firmware, "--device", address, "--trace"}, out, fifo);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (ReadText(out).find("Programming completed") == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(ReadText(out).find("Programming completed"), std::string::npos) << "the run stalled on stderr";
  const auto start = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  EXPECT_EQ(test::WaitExit(pid, 10s), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ::close(unread);
}

// Two 256 KiB files that differ at two places 199 KiB apart, made to have the same CRC of the
// whole range (the CRC is linear: the difference's own CRC is made zero).
struct CCollidingPair {
  Bytes a = test::RandomBytes(256 * 1024, 51);
  Bytes b = a;
  CCollidingPair() {
    const std::size_t p = 20 * 1024;
    const std::size_t q = p + 199 * 1024;
    // The CRC of a difference at p alone; then the two bytes at q that cancel it.
    const auto crcOf = [&](std::size_t at, std::uint8_t first, std::uint8_t second) {
      Bytes tail(a.size() - at, 0);
      tail[0] = first;
      if (tail.size() > 1) tail[1] = second;
      return Crc16(tail.data(), static_cast<std::uint32_t>(tail.size()));
    };
    const std::uint16_t target = crcOf(p, 0x01, 0x00);
    std::uint16_t basis[16];
    for (int bit = 0; bit < 16; ++bit) {
      basis[bit] = crcOf(q, static_cast<std::uint8_t>(bit < 8 ? 1 << bit : 0), static_cast<std::uint8_t>(bit < 8 ? 0 : 1 << (bit - 8)));
    }
    for (std::uint32_t pair = 1; pair < 0x10000; ++pair) {
      std::uint16_t crc = 0;
      for (int bit = 0; bit < 16; ++bit) crc ^= (pair >> bit & 1) ? basis[bit] : 0;
      if (crc != target) continue;
      b[p] ^= 0x01;
      b[q] ^= static_cast<std::uint8_t>(pair);
      b[q + 1] ^= static_cast<std::uint8_t>(pair >> 8);
      break;
    }
  }
};

// One CRC of the whole range cannot tell such files apart; the CRCs of their blocks can.
TEST_F(CliTest, FilesWithTheSameRangeCrcAreToldApartByTheirBlocks) {
  const CCollidingPair pair;
  ASSERT_NE(pair.a, pair.b);
  const std::string a = m_dir.Write("a.hex", WriteHex(0x1D000000, pair.a));
  const std::string b = m_dir.Write("b.hex", WriteHex(0x1D000000, pair.b));
  const auto crcA = nlohmann::json::parse(Flashgate({"inspect", a, "--json"}).out)["crc"];
  ASSERT_EQ(crcA, nlohmann::json::parse(Flashgate({"inspect", b, "--json"}).out)["crc"]) << "the pair collides";

  const std::string address = LoopbackAddress(kBlock, 51);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  CSimProcess sim(address, {"--request-log", log});
  ASSERT_EQ(Flashgate({"program", a, "--device", address, "--quiet"}).exitCode, 0);
  const auto verified = Flashgate({"verify", b, "--device", address});
  EXPECT_EQ(verified.exitCode, 1) << verified.out;
  EXPECT_NE(verified.err.find("the whole range's CRC matched, but the block at 0x9D004FEC (4,092 bytes) differs"), std::string::npos) << verified.err;
  const auto skipped = Flashgate({"program", b, "--device", address, "--skip-if-same", "--json"});
  EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_NE(skipped.out.find("\"outcome\":\"verified\""), std::string::npos) << "flashed, not skipped";
  ASSERT_EQ(sim.Stop(), 0);
  const std::vector<std::string> names = RequestNames(log);
  EXPECT_EQ(std::count(names.begin(), names.end(), "erase"), 2) << "the second program erased and wrote";
}

// A file with boot flash: what the device cannot check is named, never taken as checked.
TEST_F(CliTest, BootFlashIsNamedAndNeverTakenAsChecked) {
  const Bytes window = test::RandomBytes(16 * 40, 52);
  const Bytes bootA = test::RandomBytes(3 * 1024, 53);
  const Bytes bootB = test::RandomBytes(3 * 1024, 54);
  const CHexBlock blocksA[] = {{0x1D000000, window}, {0x1FC00000, bootA}};
  const CHexBlock blocksB[] = {{0x1D000000, window}, {0x1FC00000, bootB}};
  const std::string a = m_dir.Write("a.hex", WriteHex(blocksA));
  const std::string b = m_dir.Write("b.hex", WriteHex(blocksB));
  const std::string address = LoopbackAddress(kBlock, 52);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  const std::string boot = (m_dir.Path() / "boot.bin").string();
  CSimProcess sim(address, {"--request-log", log, "--dump-boot", boot});

  const auto programmed = Flashgate({"program", a, "--device", address});
  EXPECT_EQ(programmed.exitCode, 0) << programmed.err;
  EXPECT_NE(programmed.out.find("and was started; 3,072 bytes of boot flash were sent but cannot be verified"),
            std::string::npos)
      << programmed.out;
  const auto json = Flashgate({"verify", b, "--device", address, "--json"});
  EXPECT_EQ(json.exitCode, 5) << "neither holds (0) nor differs (1): " << json.out;
  std::istringstream lines(json.out);
  nlohmann::json result;
  for (std::string line; std::getline(lines, line);) result = nlohmann::json::parse(line);
  EXPECT_EQ(result["outcome"], "partly_verified");
  EXPECT_EQ(result["boot_flash_bytes"], 3072);
  const auto plain = Flashgate({"verify", b, "--device", address});
  EXPECT_EQ(plain.exitCode, 5);
  EXPECT_NE(plain.out.find("3,072 bytes of boot flash cannot be checked"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("already holds"), std::string::npos) << "never more than was checked: " << plain.out;
  EXPECT_EQ(plain.out.find("were sent"), std::string::npos) << "verify sends no firmware: " << plain.out;
  EXPECT_EQ(Flashgate({"program", b, "--device", address, "--skip-if-same", "--quiet"}).exitCode, 0);
  ASSERT_EQ(sim.Stop(), 0);
  const std::vector<std::string> names = RequestNames(log);
  EXPECT_EQ(std::count(names.begin(), names.end(), "erase"), 2) << "--skip-if-same flashed it again";
  const std::string dumped = ReadText(boot);
  ASSERT_EQ(dumped.size(), 12u * 1024);
  // Boot flash is never erased: the second file's bytes land over the first's, bits only cleared.
  for (std::size_t i = 0; i < bootA.size(); ++i) {
    ASSERT_EQ(static_cast<std::uint8_t>(dumped[i]), bootA[i] & bootB[i]) << "at " << i;
  }
}

// A loader that answers from a port of its own is heard there, and copies of replies make the
// link wait for quiet: -v says both. The boot-flash frames wait for quiet, so the copies show.
TEST_F(CliTest, LinkDecisionsAreNamedWithVerbose) {
  const std::string address = LoopbackAddress(kBlock, 53);
  CSimProcess sim(address, {"--reply-from-port", "7001", "--duplicate-replies", "100", "--duplicate-delay", "20"});
  const Bytes window = test::RandomBytes(16 * 100, 4);
  const Bytes boot = test::RandomBytes(512, 5);
  const CHexBlock blocks[] = {{0x1D000000, window}, {0x1FC00000, boot}};
  const auto result = Flashgate({"program", m_dir.Write("boot.hex", WriteHex(blocks)), "--device", address, "-v"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string prefix = "flashgate: " + address + ": ";
  EXPECT_NE(result.err.find(prefix + "the boot loader answers from UDP port 7001"), std::string::npos) << result.err;
  // Copies leave 20 ms after their reply, and the lag is told from the first send of the latest
  // request answered before the copy came: where a copy falls behind the next answer it is told
  // as less, by however much the machine was busy. Before a boot-flash frame the link waits for
  // quiet, so a copy there is told from its own request: the largest lag said is at least 20 ms.
  const std::string repeated = prefix + "replies are repeated, up to ";
  double lagMs = 0.0;
  for (std::size_t at = result.err.find(repeated); at != std::string::npos; at = result.err.find(repeated, at + 1)) {
    lagMs = std::max(lagMs, std::stod(result.err.substr(at + repeated.size())));
  }
  ASSERT_GT(lagMs, 0.0) << result.err;
  EXPECT_GE(lagMs, 15.0) << result.err;
  EXPECT_LE(lagMs, 1000.0) << result.err;
  EXPECT_NE(result.err.find(" ms after their request: each request now waits for "), std::string::npos) << result.err;
}


// The first frame's answer is held 3.1 s, past its request's 3 s budget, and the boot-flash
// frame after it is lost. The frame was sent again and answered at once, so the held answer is
// its own, owed until the reply lifetime after its last send: the boot-flash frame waits that
// long (with the link quiet), the held answer is drained meanwhile, and the lost frame is sent
// again instead of being answered by it. Every byte of boot flash lands.
TEST_F(CliTest, AReplyHeldPastItsBudgetIsDrainedAndTheLostBootFrameIsSentAgain) {
  const Bytes window = test::RandomBytes(64, 56);
  const Bytes boot = test::RandomBytes(3 * 1024, 57);
  const CHexBlock blocks[] = {{0x1D000000, window}, {0x1FC00000, boot}};
  const std::string address = LoopbackAddress(kBlock, 90);
  const std::string dumped = (m_dir.Path() / "boot.bin").string();
  CSimProcess sim(address, {"--hold-frame-reply", "1:3100", "--lose-frame", "2", "--dump-boot", dumped});
  const auto result = Flashgate({"program", m_dir.Write("boot.hex", WriteHex(blocks)), "--device", address, "-v",
                                 "--json", "--reply-lifetime", "4"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("(a reply is taken to be gone 4.0 s after its request's last send)"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("a re-sent program request was answered again, 31"), std::string::npos)
      << "the held answer was drained as the re-sent frame's: " << result.err;
  ASSERT_EQ(sim.Stop(), 0);
  const std::string flash = ReadText(dumped);
  ASSERT_EQ(flash.size(), 12u * 1024);
  EXPECT_TRUE(std::equal(boot.begin(), boot.end(), flash.begin(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
      << "boot flash holds the file";
}

// A CRC that does not match decides the reason, whatever else the link saw (here copies of
// replies later than any quiet spell it waits): the result line, stderr, the JSON reason and the
// history row give the one reason, and none calls the CRC a match.
TEST_F(CliTest, AMismatchWithLateCopiesGivesTheCrcsAsTheReasonEverywhere) {
  const Bytes window = test::RandomBytes(64, 58);
  const Bytes boot = test::RandomBytes(3 * 1024, 59);
  const CHexBlock blocks[] = {{0x1D000000, window}, {0x1FC00000, boot}};
  const std::string address = LoopbackAddress(kBlock, 91);
  CSimProcess sim(address, {"--flip-flash-bit", "1D000010", "--duplicate-replies", "100", "--duplicate-delay", "300"});
  const std::string history = (m_dir.Path() / "history.sqlite").string();
  const auto result = Flashgate({"program", m_dir.Write("boot.hex", WriteHex(blocks)), "--device", address, "--json",
                                 "--history", history});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::string reasonStart = "verification failed: the device's CRC is 0x";
  const nlohmann::json last = test::JsonLines(result.out).back();
  const std::string reason = last.value("reason", "");
  EXPECT_EQ(reason.rfind(reasonStart, 0), 0u) << reason;
  EXPECT_NE(reason.find("; also, replies came back up to "), std::string::npos) << reason;
  EXPECT_EQ(reason.find("matched"), std::string::npos) << reason;
  EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
  const auto rows = Flashgate({"history", "--history", history, "--json"});
  ASSERT_EQ(rows.exitCode, 0) << rows.err;
  bool found = false;
  for (const nlohmann::json& row : test::JsonLines(rows.out)) {
    if (row.value("state", "") != "ended") continue;
    EXPECT_EQ(row.value("reason", ""), reason);
    found = true;
  }
  EXPECT_TRUE(found) << rows.out;
  const auto text = Flashgate({"program", m_dir.Write("boot.hex", WriteHex(blocks)), "--device", address, "--no-history"});
  EXPECT_NE(text.out.find("Result: failed: the device's CRC does not match the file"), std::string::npos) << text.out;
}

// The field names the README's JSON table gives the result object.
std::set<std::string> ReadmeResultFields() {
  std::ifstream readme(std::string(FLASHGATE_SOURCE_DIR) + "/README.md");
  std::set<std::string> fields;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("| `result` |", 0) != 0) continue;
    for (std::size_t open = line.find('`', 12); open != std::string::npos; open = line.find('`', line.find('`', open + 1) + 1)) {
      const std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      fields.insert(line.substr(open + 1, close - open - 1));
    }
  }
  return fields;
}

std::set<std::string> Keys(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

// One device and many give the same result object, each of its fields in the README's table.
TEST_F(CliManyDevices, ResultFieldsAreTheSameForOneDeviceAndManyAndAreDocumented) {
  const std::set<std::string> documented = ReadmeResultFields();
  ASSERT_TRUE(documented.count("file") && documented.count("resends")) << "the README's result row was not found";
  std::vector<std::unique_ptr<CSimProcess>> sims;
  for (int host = 60; host <= 61; ++host) sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, host)));
  const std::string silent = LoopbackAddress(kBlock, 62);
  const std::string firmware = Firmware();
  const auto one = Flashgate({"program", firmware, "--json", "--device", LoopbackAddress(kBlock, 60)});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const auto many = Flashgate({"program", firmware, "--json", "--device", LoopbackAddress(kBlock, 61), "--device", silent,
                               "--boot-wait", "0.4"});
  ASSERT_EQ(many.exitCode, 2) << many.err;
  const nlohmann::json single = JsonLines(one.out).back();
  ASSERT_EQ(single["event"], "result");
  std::map<std::string, nlohmann::json> results;
  for (const auto& event : JsonLines(many.out)) {
    if (event["event"] == "result") results[event["device"]] = event;
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(Keys(single), Keys(results[LoopbackAddress(kBlock, 61)])) << "a verified device, alone or one of many";
  for (const auto& object : {single, results[LoopbackAddress(kBlock, 61)], results[silent]}) {
    for (const std::string& key : Keys(object)) EXPECT_TRUE(documented.count(key) || key == "event") << key;
    EXPECT_EQ(object["file"], firmware);
    EXPECT_EQ(object["command"], "program");
  }
  EXPECT_EQ(results[silent]["outcome"], "no_response");
  EXPECT_TRUE(results[silent].contains("reason"));
  EXPECT_EQ(single["version"], "1.2");
  // A clean link loses nothing, but a busy machine may have a frame sent again early, and the
  // device's second answer may come later than the link waits for it: then the link cannot tell
  // it from a loss. What it counts as lost is what it re-sent without hearing twice.
  const auto resends = single["resends"].get<std::uint64_t>();
  const auto early = single["early_resends"].get<std::uint64_t>();
  ASSERT_LE(early, resends);
  EXPECT_EQ(single["lost"].get<std::uint64_t>(), resends - early);
}

// A few hundred addresses under a descriptor limit that the old code hit after about thirty:
// the engines follow --jobs, so the live devices verify and the silent ones end "no response",
// and nothing fails for want of a descriptor.
TEST_F(CliManyDevices, ALongListUnderALowDescriptorLimit) {
  if (kSanitizerRuntime) GTEST_SKIP() << "a sanitizer runtime needs descriptors of its own";
  std::vector<std::unique_ptr<CSimProcess>> sims;
  std::string list = "# four live units among silent ones\n";
  for (int host = 70; host <= 73; ++host) {
    sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, host)));
    list += LoopbackAddress(kBlock, host) + "\n";
  }
  constexpr int kSilent = 296;
  for (int i = 0; i < kSilent; ++i) list += fmt::format("127.5.{}.{}\n", 100 + i / 200, 1 + i % 200);
  const std::string devices = m_dir.Write("rack.txt", list);
  const auto result = test::Run({"/usr/bin/prlimit", "--nofile=64:64", kFlashgate, "program", Firmware(), "--devices",
                                 devices, "--jobs", "16", "--boot-wait", "0.6", "--json", "--no-progress"},
                                m_dir.Path().string(), 120s);
  EXPECT_EQ(result.exitCode, 2) << result.err.substr(0, 2000);
  const nlohmann::json summary = JsonLines(result.out).back();
  ASSERT_EQ(summary["event"], "summary");
  std::map<std::string, int> outcomes;
  for (const auto& device : summary["devices"]) ++outcomes[device["outcome"]];
  EXPECT_EQ(outcomes["verified"], 4);
  EXPECT_EQ(outcomes["no_response"], kSilent);
  EXPECT_EQ(summary["total"], 4 + kSilent);
  EXPECT_EQ(result.err.find("Too many open files"), std::string::npos) << result.err.substr(0, 2000);
}

// info asks every device at once: silent ones cost one boot wait together, not one each.
TEST_F(CliManyDevices, InfoAsksEveryDeviceAtOnce) {
  CSimProcess loader(LoopbackAddress(kBlock, 80), {"--start-in-boot-loader", "--loader-version", "2.7"});
  std::vector<std::string> arguments = {"info", "--json", "--boot-wait", "1.5", "--device", LoopbackAddress(kBlock, 80)};
  for (int host = 81; host <= 84; ++host) arguments.insert(arguments.end(), {"--device", LoopbackAddress(kBlock, host)});
  const auto start = std::chrono::steady_clock::now();
  const auto result = Flashgate(arguments);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_LT(took, 4.0) << "four silent devices one after another would take 6 s";
  const nlohmann::json summary = JsonLines(result.out).back();
  ASSERT_EQ(summary["event"], "summary");
  ASSERT_EQ(summary["devices"].size(), 5u);
  EXPECT_EQ(summary["devices"][0]["outcome"], "connected");
  EXPECT_EQ(summary["devices"][0]["version"], "2.7");
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(summary["devices"][i]["outcome"], "no_response");
    EXPECT_EQ(summary["devices"][i]["reason"].get<std::string>().rfind(
                  "no response from the boot loader at " + summary["devices"][i]["device"].get<std::string>() + ": ", 0),
              0u);
  }
}

}  // namespace
}  // namespace flashgate
