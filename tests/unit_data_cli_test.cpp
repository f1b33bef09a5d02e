// SPDX-License-Identifier: Apache-2.0
// Each unit's own data as a station uses it: flashgate processes against flashgate-sim
// processes, the values read back from each simulated device's flash dump, from the results and
// from the history.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

#include "image/hex_writer.h"
#include "json_lines.h"
#include "release_keys.h"
#include "child_process.h"
#include "sim_process.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using test::CSimProcess;
using test::JsonLines;
using test::LoopbackAddress;
using test::ReadText;

constexpr int kBlock = 21;
const std::string kFlashgate = FLASHGATE_BIN;
constexpr std::uint32_t kFlashBase = 0x9D000000;

// 4 KiB of code with a 64-byte placeholder of 0xFF at 0x9D000100 that the firmware leaves for
// the unit's data; "far" goes beyond the file's data, where no record holds it.
constexpr const char* kDescription = R"({"fields": [
  {"name": "mac", "address": "0x9D000100", "format": "mac", "pool": "mac"},
  {"name": "number", "address": "0x9D000110", "format": "u32le", "pool": "number"},
  {"name": "serial", "address": "0x9D000120", "format": "text:16", "from": "unit"},
  {"name": "far", "address": "0x9D002000", "format": "u32be", "pool": "far"}]})";

std::vector<std::uint8_t> Code() {
  std::vector<std::uint8_t> code = test::RandomBytes(4096, 47);
  std::fill(code.begin() + 0x100, code.begin() + 0x140, 0xFF);
  return code;
}

class UnitDataCli : public testing::Test {
 protected:
  void SetUp() override {
    m_firmware = m_dir.Write("fw.hex", WriteHex(0x1D000000, Code()));
    m_description = m_dir.Write("unit-data.json", kDescription);
  }
  std::string History() const { return (m_dir.Path() / "history.sqlite").string(); }
  test::CProcessResult Flashgate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kFlashgate);
    return test::Run(arguments, m_dir.Path().string(), 60s);
  }
  void AddPools(const std::string& lastNumber = "1999") {
    for (const auto& pool : std::vector<std::vector<std::string>>{{"mac", "02:00:00:00:10:00", "02:00:00:00:1f:ff"},
                                                                  {"number", "1000", lastNumber},
                                                                  {"far", "7", "100"}}) {
      const auto added = Flashgate({"pool", "add", pool[0], "--first", pool[1], "--last", pool[2], "--history", History()});
      ASSERT_EQ(added.exitCode, 0) << added.err;
    }
  }
  test::CProcessResult Program(const std::string& address, const std::string& unit, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"program", m_firmware, "--device", address, "--unit", unit,
                                          "--unit-data", m_description, "--history", History(), "--json"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Flashgate(arguments);
  }
  std::string Dump(int host) const { return (m_dir.Path() / fmt::format("flash-{}.bin", host)).string(); }

  test::CTempDir m_dir;
  std::string m_firmware;
  std::string m_description;
};

std::vector<std::uint8_t> At(const std::string& dump, std::uint32_t address, std::size_t count) {
  const std::string flash = ReadText(dump);
  const std::size_t offset = address - kFlashBase;
  if (flash.size() < offset + count) return {};
  return {flash.begin() + static_cast<std::ptrdiff_t>(offset), flash.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

// Five units on a list, each with a serial: each device holds its own MAC, number and serial
// where the description puts them (read from its flash), the file's bytes everywhere else, and
// verified that; no value twice; the same unit again gets the same values; verify holds for the
// unit, and differs for another unit's label.
TEST_F(UnitDataCli, EachUnitGetsItsOwnValuesOnceAndTheDeviceVerifiesThem) {
  AddPools();
  std::string list;
  std::vector<std::unique_ptr<CSimProcess>> sims;
  for (int host = 1; host <= 5; ++host) {
    sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, host), std::vector<std::string>{"--dump-flash", Dump(host)}));
    list += fmt::format("{} SN-{}\n", LoopbackAddress(kBlock, host), host);
  }
  const auto run = Flashgate({"program", m_firmware, "--devices", m_dir.Write("rack.txt", list), "--unit-data", m_description,
                              "--history", History(), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json summary = JsonLines(run.out).back();
  ASSERT_EQ(summary["devices"].size(), 5u);
  const std::vector<std::uint8_t> code = Code();
  std::set<std::string> macs;
  std::set<std::uint64_t> numbers;
  for (int host = 1; host <= 5; ++host) sims[static_cast<std::size_t>(host - 1)]->Stop();
  for (int host = 1; host <= 5; ++host) {
    const nlohmann::json& device = summary["devices"][static_cast<std::size_t>(host - 1)];
    ASSERT_EQ(device["outcome"], "verified") << device.dump();
    const nlohmann::json& data = device["unit_data"];
    EXPECT_EQ(data["serial"], fmt::format("SN-{}", host));
    EXPECT_TRUE(macs.insert(data["mac"].get<std::string>()).second) << data.dump();
    EXPECT_TRUE(numbers.insert(data["number"].get<std::uint64_t>()).second) << data.dump();
    EXPECT_EQ(device["device_crc"], device["unit_crc"]) << "the device matched the unit's image";
    EXPECT_NE(device["crc"], device["unit_crc"]) << "crc stays the file's";
    EXPECT_EQ(device["unit_range"]["length"], 0x2004) << "the range grew to cover the far field";
    // The device's flash, byte for byte: its values where they go, the file's code elsewhere.
    const std::string dump = Dump(host);
    const std::uint64_t number = data["number"];
    EXPECT_EQ(At(dump, 0x9D000110, 4), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(number),
                                                                   static_cast<std::uint8_t>(number >> 8), 0, 0}));
    std::vector<std::uint8_t> serial(16, 0);
    const std::string text = fmt::format("SN-{}", host);
    std::copy(text.begin(), text.end(), serial.begin());
    EXPECT_EQ(At(dump, 0x9D000120, 16), serial);
    const auto mac = At(dump, 0x9D000100, 6);
    ASSERT_EQ(mac.size(), 6u);
    EXPECT_EQ(fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]),
              data["mac"]);
    const std::uint64_t far = data["far"];
    EXPECT_EQ(At(dump, 0x9D002000, 4), (std::vector<std::uint8_t>{0, 0, 0, static_cast<std::uint8_t>(far)}));
    EXPECT_EQ(At(dump, kFlashBase, 0x100), std::vector<std::uint8_t>(code.begin(), code.begin() + 0x100));
    EXPECT_EQ(At(dump, 0x9D000140, 4096 - 0x140), std::vector<std::uint8_t>(code.begin() + 0x140, code.end()));
  }
  // Every row records the values the unit got, and a value names its unit.
  const auto rows = JsonLines(Flashgate({"history", "--json", "--history", History()}).out);
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) EXPECT_EQ(row["unit_data"], summary["devices"][std::stoul(row["unit"].get<std::string>().substr(3)) - 1]["unit_data"]);
  const std::string thirdMac = summary["devices"][2]["unit_data"]["mac"];
  const auto found = Flashgate({"history", "--find", "mac=" + thirdMac, "--history", History()});
  EXPECT_NE(found.out.find("is unit SN-3"), std::string::npos) << found.out << found.err;

  // The same unit again (a repair, a retry), and verify: the same values, no new ones.
  CSimProcess again(LoopbackAddress(kBlock, 3), {"--dump-flash", Dump(3)});
  const auto repeated = JsonLines(Program(LoopbackAddress(kBlock, 3), "sn-3 ").out).back();
  EXPECT_EQ(repeated["outcome"], "verified") << repeated.dump();
  EXPECT_EQ(repeated["unit_data"]["mac"], thirdMac) << "the unit's key ignores case and blanks";
  EXPECT_EQ(repeated["unit_data"]["number"], summary["devices"][2]["unit_data"]["number"]);
  const auto verified = Flashgate({"verify", m_firmware, "--device", LoopbackAddress(kBlock, 3), "--unit", "SN-3",
                                   "--unit-data", m_description, "--history", History(), "-q"});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  const auto other = Flashgate({"verify", m_firmware, "--device", LoopbackAddress(kBlock, 3), "--unit", "SN-4",
                                "--unit-data", m_description, "--history", History(), "-q"});
  EXPECT_EQ(other.exitCode, 1) << "SN-4's values are not what this unit holds: " << other.out << other.err;
  const auto pools = JsonLines(Flashgate({"pool", "show", "--json", "--history", History()}).out);
  ASSERT_EQ(pools.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pools[i]["used"], 5) << pools[i].dump();
}

// What cannot be used is refused before anything is sent, with its place and exit 3; a pool
// used up refuses the unit with exit 4 and says how to add values.
TEST_F(UnitDataCli, WhatCannotBeUsedIsRefusedBeforeAnythingIsSent) {
  AddPools("1000");
  const std::string address = LoopbackAddress(kBlock, 20);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  CSimProcess sim(address, {"--request-log", log});
  struct CRefusal {
    std::vector<std::string> arguments;
    int exitCode;
    const char* words;
  };
  const std::string badKey = m_dir.Write("bad-key.json", R"({"fields": [{"name": "mac", "adress": "0x9D000100"}]})");
  const std::string overCode = m_dir.Write("over.json", R"({"fields": [{"name": "n", "address": "0x9D000010", "format": "u32le", "pool": "number"}]})");
  const std::string shared = m_dir.Write("shared.json", R"({"fields": [{"name": "a", "address": "0x9D000100", "format": "u32le", "pool": "number"},
                                                                        {"name": "b", "address": "0x9D000110", "format": "u32le", "pool": "number"}]})");
  const std::string noPool = m_dir.Write("nopool.json", R"({"fields": [{"name": "a", "address": "0x9D000100", "format": "u32le", "pool": "serials"}]})");
  const std::string tooShort = m_dir.Write("short.json", R"({"fields": [{"name": "s", "address": "0x9D000120", "format": "text:4", "from": "unit"}]})");
  const std::string common[] = {"--device", address, "--history", History()};
  const auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), std::begin(common), std::end(common));
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const CRefusal refusals[] = {
      {with({"program", m_firmware, "--unit-data", badKey, "--unit", "SN-1"}), 3, "field 1 (mac), \"adress\": not a key of a field"},
      {with({"program", m_firmware, "--unit-data", overCode, "--unit", "SN-1"}), 3,
       "field n at 0x9D000010: the file holds data there (line 3, 0x9D000010)"},
      {with({"program", m_firmware, "--unit-data", shared, "--unit", "SN-1"}), 3, "two fields may not share a pool"},
      {with({"program", m_firmware, "--unit-data", noPool, "--unit", "SN-1"}), 3, "flashgate pool add serials"},
      {with({"program", m_firmware, "--unit-data", m_description}), 3, "--unit-data needs the unit's serial (--unit)"},
      {with({"program", m_firmware, "--unit-data", m_description, "--unit", "SN-1", "--no-history"}), 3, "cannot go with --no-history"},
      {with({"program", m_firmware, "--unit-data", tooShort, "--unit", "SN-12345"}), 3, "is 8 bytes, longer than its 4"},
      {with({"verify", m_firmware, "--unit-data", m_description, "--unit", "SN-9"}), 3, "no unit data recorded for SN-9"},
      // The number pool holds one value: the second unit finds it used up.
      {with({"program", m_firmware, "--unit-data", m_description, "--unit", "SN-2"}, {"--skip-if-same"}), 3,
       "no unit data recorded for SN-2"},
  };
  for (const CRefusal& refusal : refusals) {
    const auto result = Flashgate(refusal.arguments);
    EXPECT_EQ(result.exitCode, refusal.exitCode) << fmt::format("{}", fmt::join(refusal.arguments, " ")) << "\n" << result.err;
    EXPECT_NE(result.err.find(refusal.words), std::string::npos) << result.err;
  }
  // None of them sent the device a request.
  sim.Stop();
  EXPECT_EQ(ReadText(log), "");
  CSimProcess next(address, {"--request-log", log});
  ASSERT_EQ(JsonLines(Program(address, "SN-1").out).back()["outcome"], "verified");
  const auto usedUp = Program(address, "SN-2");
  EXPECT_EQ(usedUp.exitCode, 4) << usedUp.err;
  EXPECT_NE(usedUp.err.find("pool number is used up"), std::string::npos) << usedUp.err;
  EXPECT_NE(usedUp.err.find("flashgate pool add number --extend --last V"), std::string::npos) << usedUp.err;
  const auto rows = JsonLines(Flashgate({"history", "--json", "--history", History()}).out);
  // The units refused at their turn are recorded so (a serial too long, no values to verify
  // with), then SN-1's run and SN-2's refusal.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3]["outcome"], "verified");
  EXPECT_EQ(rows[4]["unit"], "SN-2");
  EXPECT_EQ(rows[4]["outcome"], "local_failure");
  // Nothing of the refused units' was spent: SN-2 was given no MAC when its number could not be had.
  const auto macs = JsonLines(Flashgate({"pool", "show", "mac", "--json", "--history", History()}).out);
  EXPECT_EQ(macs.front()["used"], 1) << macs.front().dump();
}

// A unit whose fields hold another unit's values (a label swapped) is refused before anything
// is erased, and its flash is as it was; told to, a run writes over them and records what it found.
TEST_F(UnitDataCli, AUnitHoldingOtherUnitDataIsRefusedBeforeTheErase) {
  AddPools();
  const std::string address = LoopbackAddress(kBlock, 30);
  {
    CSimProcess sim(address, {"--dump-flash", Dump(30)});
    ASSERT_EQ(JsonLines(Program(address, "SN-A").out).back()["outcome"], "verified");
  }
  // The same unit comes back labelled SN-B.
  {
    CSimProcess sim(address, {"--load-flash", Dump(30), "--dump-flash", Dump(31)});
    const auto refused = Program(address, "SN-B");
    EXPECT_EQ(refused.exitCode, 1);
    const nlohmann::json result = JsonLines(refused.out).back();
    EXPECT_EQ(result["outcome"], "unit_data_differs");
    EXPECT_EQ(result["reason"], "SN-B holds other unit data than the history records: another unit with this label?");
  }
  EXPECT_TRUE(ReadText(Dump(30)) == ReadText(Dump(31))) << "nothing was erased or written";
  CSimProcess sim(address, {"--load-flash", Dump(31)});
  const auto rewritten = Program(address, "SN-B", {"--rewrite-unit-data"});
  EXPECT_EQ(rewritten.exitCode, 0) << rewritten.err;
  const nlohmann::json over = JsonLines(rewritten.out).back();
  EXPECT_EQ(over["outcome"], "verified");
  ASSERT_TRUE(over.contains("unit_data_found")) << over.dump();
  EXPECT_EQ(over["unit_data_found"].size(), 4u) << "each field held SN-A's: " << over.dump();
  const auto rows = JsonLines(Flashgate({"history", "--json", "--unit", "SN-B", "--history", History()}).out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["outcome"], "unit_data_differs");
  EXPECT_EQ(rows[1]["unit_data_found"], over["unit_data_found"]);
}

// A run killed after its unit took its values leaves them the unit's: the next run of that unit
// (a retry, on another device) writes the same ones, and the started row already names them.
TEST_F(UnitDataCli, AValueTakenByAKilledRunStaysTheUnits) {
  AddPools();
  const std::string hung = LoopbackAddress(kBlock, 40);
  std::string mac;
  {
    CSimProcess sim(hung, {"--ignore-command", "3"});  // programming never ends
    const pid_t run = test::Spawn({kFlashgate, "program", m_firmware, "--device", hung, "--unit", "SN-K", "--unit-data",
                                   m_description, "--history", History(), "-q"});
    std::vector<nlohmann::json> rows;
    for (int i = 0; i < 250 && rows.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      rows = JsonLines(Flashgate({"history", "--json", "--history", History()}).out);
    }
    ::kill(run, SIGKILL);
    test::WaitExit(run, 10s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["state"], "started");
    mac = rows[0]["unit_data"]["mac"];
  }
  const std::string good = LoopbackAddress(kBlock, 41);
  CSimProcess sim(good);
  const nlohmann::json retried = JsonLines(Program(good, "SN-K").out).back();
  EXPECT_EQ(retried["outcome"], "verified");
  EXPECT_EQ(retried["unit_data"]["mac"], mac);
}

// The processes of one station at once, each its own unit, on one history: each unit has its
// own values, none twice, as its row and the pools say.
TEST_F(UnitDataCli, RunsAtOnceNeverShareAValue) {
  AddPools();
  constexpr int kRuns = 8;
  std::vector<std::unique_ptr<CSimProcess>> sims;
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) sims.push_back(std::make_unique<CSimProcess>(LoopbackAddress(kBlock, 50 + i)));
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(test::Spawn({kFlashgate, "program", m_firmware, "--device", LoopbackAddress(kBlock, 50 + i), "--unit",
                                fmt::format("SN-P{}", i), "--unit-data", m_description, "--history", History(), "-q"}));
  }
  for (const pid_t run : runs) EXPECT_EQ(test::WaitExit(run, 60s), 0);
  const auto rows = JsonLines(Flashgate({"history", "--json", "--history", History()}).out);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRuns));
  std::set<std::string> macs;
  std::set<std::uint64_t> numbers;
  for (const auto& row : rows) {
    EXPECT_EQ(row["outcome"], "verified") << row.dump();
    macs.insert(row["unit_data"]["mac"].get<std::string>());
    numbers.insert(row["unit_data"]["number"].get<std::uint64_t>());
  }
  EXPECT_EQ(macs.size(), static_cast<std::size_t>(kRuns));
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kRuns));
}

// A pool is one range of one kind: a name taken, an overlap or a multicast MAC is refused, and
// --extend raises the last value.
TEST_F(UnitDataCli, PoolsAreRangesThatNeverOverlap) {
  struct CCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* words;
  };
  const CCase cases[] = {
      {{"add", "mac", "--first", "02:00:00:00:00:00", "--last", "02:00:00:00:00:ff"}, 0, "Pool mac: 02:00:00:00:00:00 to 02:00:00:00:00:ff, 256 left"},
      {{"add", "mac", "--first", "02:00:00:00:01:00", "--last", "02:00:00:00:01:ff"}, 3, "pool mac exists"},
      {{"add", "mac2", "--first", "02:00:00:00:00:80", "--last", "02:00:00:00:01:ff"}, 3, "the range overlaps pool mac"},
      {{"add", "group", "--first", "01:00:00:00:00:00", "--last", "01:00:00:00:00:ff"}, 3, "holds multicast addresses"},
      {{"add", "wide", "--first", "02:ff:ff:ff:ff:00", "--last", "04:00:00:00:00:00"}, 3, "holds multicast addresses"},
      {{"add", "mixed", "--first", "1", "--last", "02:00:00:00:00:00"}, 3, "not of one kind"},
      {{"add", "number", "--first", "1000", "--last", "999"}, 3, "is above the last"},
      {{"add", "mac", "--extend", "--last", "02:00:00:00:02:ff"}, 0, "Pool mac: 02:00:00:00:00:00 to 02:00:00:00:02:ff, 768 left"},
      {{"add", "mac", "--extend", "--last", "02:00:00:00:00:10"}, 3, "takes a mac above it"},
  };
  for (const CCase& c : cases) {
    std::vector<std::string> arguments = {"pool"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.insert(arguments.end(), {"--history", History()});
    const auto result = Flashgate(arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << fmt::format("{}", fmt::join(arguments, " ")) << "\n" << result.err;
    EXPECT_NE((result.out + result.err).find(c.words), std::string::npos) << result.out << result.err;
  }
}

// A signed release names the fields a station may write: programmed from it alone, each unit gets
// its values; a description named beside it must be the same, and beside a trusted release that
// names none, it is refused; neither refusal sends anything.
TEST_F(UnitDataCli, ATrustedReleaseNamesTheFieldsAStationWrites) {
  AddPools();
  ASSERT_TRUE(test::MakeReleaseKey(m_dir.Path().string(), "release"));
  const std::string folder = m_dir.Path().string();
  auto make = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> command = {"release", "make", m_firmware, "--product", "KT84LINK", "--firmware-version",
                                        "7.2.1", "--key", folder + "/release.pem", "-o", folder + "/" + name};
    command.insert(command.end(), extra.begin(), extra.end());
    const auto made = Flashgate(command);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return folder + "/" + name;
  };
  const std::string carrying = make("data.fgrel", {"--unit-data", m_description});
  const std::string plain = make("plain.fgrel", {});
  const auto shown = Flashgate({"release", "show", carrying});
  EXPECT_NE(shown.out.find("unit data:        mac at 0x9D000100 (6 bytes, from pool mac)"), std::string::npos) << shown.out;
  const std::string trust = folder + "/release.pub";
  const std::string address = LoopbackAddress(kBlock, 60);
  auto program = [&](const std::string& release, const std::string& unit, std::vector<std::string> extra) {
    std::vector<std::string> command = {"program", release, "--device", address, "--unit", unit, "--trust", trust,
                                        "--history", History(), "--json"};
    command.insert(command.end(), extra.begin(), extra.end());
    return Flashgate(command);
  };
  {
    CSimProcess sim(address);
    const auto run = program(carrying, "SN-REL1", {});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json result = JsonLines(run.out).back();
    EXPECT_EQ(result["unit_data"]["serial"], "SN-REL1");
    EXPECT_EQ(result["unit_data"]["number"], 1000);
  }
  const std::string moved = m_dir.Write(
      "moved.json", R"({"fields": [{"name": "mac", "address": "0x9D000104", "format": "mac", "pool": "mac"}]})");
  const std::string log = folder + "/requests.txt";
  struct Case {
    std::string release;
    std::string description;
    std::string says;
  };
  {
    CSimProcess sim(address, {"--request-log", log});
    for (const Case& c : {Case{carrying, moved, "is not the unit-data description release"},
                          Case{plain, m_description, "carries no unit-data description, so it allows no unit data"}}) {
      const auto refused = program(c.release, "SN-REL2", {"--unit-data", c.description});
      EXPECT_EQ(refused.exitCode, 3) << refused.err;
      EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    }
  }
  EXPECT_EQ(ReadText(log), "") << "nothing was sent for either";
  CSimProcess sim(address);
  const auto same = program(carrying, "SN-REL1", {"--unit-data", m_description});
  EXPECT_EQ(same.exitCode, 0) << "the same description beside it: " << same.err;
}

}  // namespace
}  // namespace flashgate
