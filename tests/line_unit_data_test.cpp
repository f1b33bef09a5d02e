// SPDX-License-Identifier: Apache-2.0
// Unit data across a line: stations (each a history of its own) take their units' values from
// the line's pools in a PostgreSQL server of the test's own, many at once, and while that
// server is stopped.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "child_process.h"
#include "image/hex_writer.h"
#include "json_lines.h"
#include "postgres_server.h"
#include "sim_process.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using test::CSimProcess;
using test::JsonLines;
using test::LoopbackAddress;
using test::ReadText;

constexpr int kBlock = 22;
const std::string kFlashgate = FLASHGATE_BIN;

constexpr const char* kDescription = R"({"fields": [
  {"name": "mac", "address": "0x9D001000", "format": "mac", "pool": "mac", "count": 2},
  {"name": "number", "address": "0x9D001010", "format": "u32le", "pool": "number"},
  {"name": "serial", "address": "0x9D001020", "format": "text:16", "from": "unit"}]})";

class LineUnitData : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_server.Start(why)) GTEST_SKIP() << why;
    m_firmware = m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(4096, 22)));
    m_description = m_dir.Write("unit-data.json", kDescription);
  }
  std::string History(int station) const { return (m_dir.Path() / fmt::format("station{}.sqlite", station)).string(); }
  test::CProcessResult Flashgate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kFlashgate);
    return test::Run(arguments, m_dir.Path().string(), 90s);
  }
  std::vector<std::string> Program(int station, const std::string& address, const std::string& unit) {
    return {kFlashgate, "program", m_firmware, "--device", address, "--unit", unit, "--unit-data", m_description,
            "--history", History(station), "--history-url", m_server.Address(), "--json"};
  }
  void AddLinePools(const std::string& lastNumber = "1999") {
    for (const auto& pool : std::vector<std::vector<std::string>>{{"mac", "02:00:00:00:40:00", "02:00:00:00:4f:ff"},
                                                                  {"number", "1000", lastNumber}}) {
      const auto added = Flashgate({"pool", "add", pool[0], "--first", pool[1], "--last", pool[2], "--history-url",
                                    m_server.Address(), "--history", History(9)});
      ASSERT_EQ(added.exitCode, 0) << added.err;
    }
  }
  test::CTempDir m_dir;
  test::CPostgresServer m_server;
  std::string m_firmware;
  std::string m_description;
};

// Three stations, four units each, all at once: every unit verified with values of its own,
// none given twice across the line, each as its row in the line's history says; the line's
// pools count them, and a value names its unit from any station.
TEST_F(LineUnitData, StationsAtOnceNeverShareAValue) {
  AddLinePools();
  std::vector<std::unique_ptr<CSimProcess>> sims;
  std::vector<pid_t> runs;
  for (int station = 1; station <= 3; ++station) {
    for (int unit = 1; unit <= 4; ++unit) {
      const std::string address = LoopbackAddress(kBlock, station * 10 + unit);
      sims.push_back(std::make_unique<CSimProcess>(address));
    }
  }
  for (int station = 1; station <= 3; ++station) {
    for (int unit = 1; unit <= 4; ++unit) {
      std::vector<std::string> command = Program(station, LoopbackAddress(kBlock, station * 10 + unit),
                                                 fmt::format("SN-{}{}", station, unit));
      command.back() = "-q";
      runs.push_back(test::Spawn(command));
    }
  }
  for (const pid_t run : runs) EXPECT_EQ(test::WaitExit(run, 90s), 0);
  const auto rows = JsonLines(Flashgate({"history", "--central", "--json", "--history-url", m_server.Address()}).out);
  ASSERT_EQ(rows.size(), 12u);
  std::set<std::string> macs;
  std::set<std::uint64_t> numbers;
  for (const auto& row : rows) {
    EXPECT_EQ(row["outcome"], "verified") << row.dump();
    EXPECT_EQ(row["unit_data"]["serial"], row["unit"]);
    macs.insert(row["unit_data"]["mac"].get<std::string>());
    numbers.insert(row["unit_data"]["number"].get<std::uint64_t>());
  }
  EXPECT_EQ(macs.size(), 12u);
  EXPECT_EQ(numbers.size(), 12u);
  const auto pools = JsonLines(Flashgate({"pool", "show", "--json", "--history-url", m_server.Address()}).out);
  ASSERT_EQ(pools.size(), 3u) << "two pools and the result";
  EXPECT_EQ(pools[0]["pool"], "mac");
  EXPECT_EQ(pools[0]["used"], 24) << "a block of two MACs each";
  EXPECT_EQ(pools[1]["used"], 12);
  const std::string mac = rows[5]["unit_data"]["mac"];
  const auto found = Flashgate({"history", "--find", "mac=" + mac, "--history-url", m_server.Address()});
  EXPECT_NE(found.out.find("is unit " + rows[5]["unit"].get<std::string>()), std::string::npos) << found.out << found.err;
}

// The server stopped: a unit whose values this station keeps is programmed with them; one that
// needs a new value, or whose values only another station knows, is refused before anything is
// sent (exit 4); and a station that sends to the line takes nothing from its own pools.
TEST_F(LineUnitData, WhileTheServerIsDownOnlyKnownUnitsAreProgrammed) {
  AddLinePools();
  ASSERT_EQ(Flashgate({"pool", "add", "number", "--first", "500000", "--last", "500100", "--history", History(1)}).exitCode, 0);
  const std::string address = LoopbackAddress(kBlock, 50);
  nlohmann::json first;
  {
    CSimProcess sim(address);
    const auto run = test::Run(Program(1, address, "SN-K1"), m_dir.Path().string(), 90s);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    first = JsonLines(run.out).back();
    EXPECT_GE(first["unit_data"]["number"].get<std::uint64_t>(), 1000u) << "the line's pool, not the station's";
    EXPECT_LE(first["unit_data"]["number"].get<std::uint64_t>(), 1999u);
  }
  m_server.Stop();
  const std::string log = (m_dir.Path() / "requests.txt").string();
  {
    CSimProcess sim(address, {"--request-log", log});
    const auto fresh = test::Run(Program(1, address, "SN-NEW"), m_dir.Path().string(), 90s);
    EXPECT_EQ(fresh.exitCode, 4) << fresh.err;
    EXPECT_NE(fresh.err.find("the line's history cannot be reached: unit data needs it"), std::string::npos) << fresh.err;
    const auto elsewhere = test::Run(Program(2, address, "SN-K1"), m_dir.Path().string(), 90s);
    EXPECT_EQ(elsewhere.exitCode, 4) << "station 2 never saw SN-K1's values: " << elsewhere.err;
  }
  EXPECT_EQ(ReadText(log), "") << "nothing was sent for either";
  CSimProcess sim(address);
  const auto known = test::Run(Program(1, address, "SN-K1"), m_dir.Path().string(), 90s);
  EXPECT_EQ(known.exitCode, 0) << known.err;
  const nlohmann::json again = JsonLines(known.out).back();
  EXPECT_EQ(again["outcome"], "verified");
  EXPECT_EQ(again["unit_data"], first["unit_data"]);
}

// A line's pool used up refuses the next unit at any station, saying how to add values.
TEST_F(LineUnitData, ALinePoolUsedUpRefusesTheNextUnit) {
  AddLinePools("1000");
  const std::string address = LoopbackAddress(kBlock, 60);
  CSimProcess sim(address);
  ASSERT_EQ(test::Run(Program(1, address, "SN-U1"), m_dir.Path().string(), 90s).exitCode, 0);
  const auto usedUp = test::Run(Program(2, address, "SN-U2"), m_dir.Path().string(), 90s);
  EXPECT_EQ(usedUp.exitCode, 4);
  EXPECT_NE(usedUp.err.find("the line's pool number is used up"), std::string::npos) << usedUp.err;
  const auto extended = Flashgate({"pool", "add", "number", "--extend", "--last", "1001", "--history-url", m_server.Address()});
  EXPECT_EQ(extended.exitCode, 0) << extended.err;
  const auto next = test::Run(Program(2, address, "SN-U2"), m_dir.Path().string(), 90s);
  EXPECT_EQ(next.exitCode, 1) << "SN-U1's values are on the device: " << next.err;
  EXPECT_EQ(JsonLines(next.out).back()["outcome"], "unit_data_differs");
}

// With --reserve, stations go on from their reservations while the server is down, each
// giving values no other station gives, and a station's reservation used up refuses the next
// new unit; once the server answers, a sync settles them: the line holds every one, once.
TEST_F(LineUnitData, WithReservationsStationsGoOnWhileTheServerIsDown) {
  AddLinePools();
  // Each unit a device of its own, blank.
  const std::string address = LoopbackAddress(kBlock, 70);
  auto reserving = [&](int station, const std::string& unit) {
    CSimProcess sim(address);
    std::vector<std::string> command = Program(station, address, unit);
    command.insert(command.end(), {"--reserve", "3"});
    return test::Run(command, m_dir.Path().string(), 90s);
  };
  for (int station = 1; station <= 2; ++station) {
    const auto online = reserving(station, fmt::format("SN-R{}0", station));
    ASSERT_EQ(online.exitCode, 0) << online.err;
  }
  const auto pools = JsonLines(Flashgate({"pool", "show", "number", "--json", "--history-url", m_server.Address()}).out);
  ASSERT_EQ(pools.front()["reserved"].size(), 2u) << pools.front().dump();
  EXPECT_EQ(pools.front()["reserved"][0]["values"], 3);
  m_server.Stop();
  std::set<std::string> macs;
  for (int station = 1; station <= 2; ++station) {
    for (int unit = 1; unit <= 3; ++unit) {
      const auto offline = reserving(station, fmt::format("SN-R{}{}", station, unit));
      ASSERT_EQ(offline.exitCode, 0) << offline.err;
      macs.insert(JsonLines(offline.out).back()["unit_data"]["mac"].get<std::string>());
    }
    const auto usedUp = reserving(station, fmt::format("SN-R{}9", station));
    EXPECT_EQ(usedUp.exitCode, 4) << usedUp.err;
    EXPECT_NE(usedUp.err.find("no value this station reserved from the line's pool"), std::string::npos) << usedUp.err;
  }
  EXPECT_EQ(macs.size(), 6u) << "no value given twice";
  std::string why;
  ASSERT_TRUE(m_server.StartAgain(why)) << why;
  for (int station = 1; station <= 2; ++station) {
    const auto sync = Flashgate({"history", "sync", "--json", "--history", History(station), "--history-url", m_server.Address()});
    EXPECT_EQ(sync.exitCode, 0) << sync.out << sync.err;
    EXPECT_EQ(JsonLines(sync.out).back()["reserved_values_recorded"], 6) << "three units, a MAC block and a number each";
  }
  const auto held = m_server.Sql("SELECT count(*) || '|' || count(DISTINCT value) FROM unit_values WHERE pool = 'mac'");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], "8|8") << "two units online, six from reservations";
  const auto conflicts = Flashgate({"history", "--conflicts", "--json", "--history-url", m_server.Address()});
  EXPECT_EQ(JsonLines(conflicts.out).back()["conflicts"], 0) << conflicts.out << conflicts.err;
}

// A station's history copied to a second PC holds the same reservations: both give the same
// value while the server is down. The line keeps the value first recorded, lists the other unit
// to be programmed again, and once it has seen both disks send under one identity, the copy
// reserves nothing more.
TEST_F(LineUnitData, AClonedStationIsCaughtAndItsUnitListed) {
  AddLinePools();
  const std::string address = LoopbackAddress(kBlock, 80);
  auto reserving = [&](int station, const std::string& unit, std::vector<std::string> device = {}) {
    CSimProcess sim(address, device);
    std::vector<std::string> command = Program(station, address, unit);
    command.insert(command.end(), {"--reserve", "2"});
    return test::Run(command, m_dir.Path().string(), 90s);
  };
  ASSERT_EQ(reserving(1, "SN-C0").exitCode, 0);
  const auto synced = Flashgate({"history", "sync", "--history", History(1), "--history-url", m_server.Address()});
  ASSERT_EQ(synced.exitCode, 0) << synced.err;
  std::filesystem::copy_file(History(1), History(2));
  m_server.Stop();
  const auto original = reserving(1, "SN-C1");
  const std::string flash = (m_dir.Path() / "sn-c2.bin").string();
  const auto copy = reserving(2, "SN-C2", {"--dump-flash", flash});
  ASSERT_EQ(original.exitCode, 0) << original.err;
  ASSERT_EQ(copy.exitCode, 0) << copy.err;
  EXPECT_EQ(JsonLines(original.out).back()["unit_data"]["mac"], JsonLines(copy.out).back()["unit_data"]["mac"])
      << "the same reservation";
  std::string why;
  ASSERT_TRUE(m_server.StartAgain(why)) << why;
  for (int station = 1; station <= 2; ++station) {
    EXPECT_EQ(Flashgate({"history", "sync", "--history", History(station), "--history-url", m_server.Address()}).exitCode, 0);
  }
  const auto conflicts = JsonLines(Flashgate({"history", "--conflicts", "--json", "--history-url", m_server.Address()}).out);
  ASSERT_EQ(conflicts.size(), 3u) << "a MAC block and a number, and the result";
  EXPECT_EQ(conflicts[0]["unit"], "SN-C2");
  EXPECT_NE(conflicts[0]["standing"].get<std::string>().find("SN-C1's"), std::string::npos) << conflicts[0].dump();
  // Programmed again, its device holding the refused values: they are its own, so it is not
  // refused as another unit's, and it gets values that stand.
  const auto again = reserving(1, "SN-C2", {"--load-flash", flash});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(JsonLines(again.out).back()["unit_data"]["mac"], JsonLines(original.out).back()["unit_data"]["mac"]);
  const auto settled = JsonLines(Flashgate({"history", "--conflicts", "--json", "--history-url", m_server.Address()}).out);
  EXPECT_EQ(settled.back()["to_program_again"], 0) << settled.back().dump();
  const auto after = reserving(2, "SN-C3");
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_NE(after.err.find("cloned history?"), std::string::npos) << after.err;
  const auto dropped = m_server.Sql("SELECT count(*) FROM pool_reservations");
  EXPECT_EQ(dropped, std::vector<std::string>{"2"}) << "the copy reserved no more: one block per pool, from before";
}

}  // namespace
}  // namespace flashgate
