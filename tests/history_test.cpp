// SPDX-License-Identifier: Apache-2.0
// The run history as a line uses it: flashgate processes against flashgate-sim processes, each
// run a row, read back with `flashgate history` and with the sqlite3 shell.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "image/hex_writer.h"
#include "json_lines.h"
#include "child_process.h"
#include "sim_process.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using test::CSimProcess;
using test::LoopbackAddress;

constexpr int kBlock = 9;
const std::string kFlashgate = FLASHGATE_BIN;

using test::JsonLines;
using test::ReadText;

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class HistoryCli : public testing::Test {
 protected:
  std::string History() const { return (m_dir.Path() / "history.sqlite").string(); }
  std::string Firmware() { return m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 300, 12))); }
  test::CProcessResult Flashgate(std::vector<std::string> arguments, std::chrono::seconds limit = 60s) {
    arguments.insert(arguments.begin(), kFlashgate);
    return test::Run(arguments, m_dir.Path().string(), limit);
  }
  std::vector<nlohmann::json> Rows(std::vector<std::string> filters = {}) {
    std::vector<std::string> arguments = {"history", "--json", "--history", History()};
    arguments.insert(arguments.end(), filters.begin(), filters.end());
    const auto result = Flashgate(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return JsonLines(result.out);
  }
  test::CTempDir m_dir;
};

// program, verify and reset each leave one row: the right outcome, device and unit, the file's
// SHA-256 as sha256sum gives it and its CRC as inspect gives it; the file is plain SQLite.
TEST_F(HistoryCli, OneRowPerRunNamesTheFileByItsDigest) {
  const std::string address = LoopbackAddress(kBlock, 1);
  CSimProcess sim(address);
  const std::string firmware = Firmware();
  ASSERT_EQ(Flashgate({"program", firmware, "--device", address, "--unit", "SN-7", "--history", History(), "-q"}).exitCode, 0);
  ASSERT_EQ(Flashgate({"verify", firmware, "--device", address, "--history", History(), "-q"}).exitCode, 0);
  ASSERT_EQ(Flashgate({"reset", "--device", address, "--history", History(), "-q"}).exitCode, 0);
  const auto digest = test::Run({"/usr/bin/sha256sum", firmware}, m_dir.Path().string());
  const std::string sha256 = digest.out.substr(0, 64);
  const auto inspected = JsonLines(Flashgate({"inspect", firmware, "--json"}).out).back();

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"program", "verified"}, {"verify", "verified"}, {"reset", "reset_sent"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["command"], expected[i].first);
    EXPECT_EQ(rows[i]["outcome"], expected[i].second);
    EXPECT_EQ(rows[i]["device"], address);
    EXPECT_EQ(rows[i]["state"], "ended");
    EXPECT_EQ(rows[i]["exit_code"], 0);
    EXPECT_TRUE(rows[i].contains("host") && rows[i].contains("user") && rows[i].contains("started_at"));
    EXPECT_EQ(rows[i]["tool_version"], FLASHGATE_VERSION);
  }
  EXPECT_EQ(rows[0]["unit"], "SN-7");
  EXPECT_FALSE(rows[1].contains("unit"));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i]["file_sha256"], sha256);
    EXPECT_EQ(rows[i]["crc"], inspected["crc"]);
    EXPECT_EQ(rows[i]["device_crc"], inspected["crc"]);
    EXPECT_EQ(rows[i]["range_start"], inspected["start"]);
    EXPECT_EQ(rows[i]["range_length"], inspected["length"]);
    EXPECT_EQ(rows[i]["file"], firmware) << "the file's full path";
    EXPECT_EQ(rows[i]["version"], "1.2");
    EXPECT_GE(rows[i]["phases"].size(), 2u);
  }
  EXPECT_FALSE(rows[2].contains("file_sha256")) << "a reset sends no firmware";

  const auto shell = test::Run({"/usr/bin/sqlite3", History(), "SELECT count(*) FROM runs; PRAGMA journal_mode;"},
                               m_dir.Path().string());
  EXPECT_EQ(shell.out, "3\nwal\n") << shell.err;
  const auto csv = Flashgate({"history", "--csv", "--history", History()});
  EXPECT_EQ(Count(csv.out, "\r\n"), 4u) << "a header and three rows\n" << csv.out;
  EXPECT_EQ(csv.out.rfind("id,state,started_at,", 0), 0u) << csv.out;
  const auto summary = JsonLines(Flashgate({"history", "--summary", "--json", "--history", History()}).out);
  ASSERT_EQ(summary.size(), 2u) << "unit SN-7, and the address's own run";
  const auto table = Flashgate({"history", "--history", History(), "--file", firmware});
  EXPECT_EQ(Count(table.out, address), 2u) << table.out;
}

// Eight processes at once, on a history file that does not exist yet, round after round: eight
// rows each time, and none of them gave up on the history (SQLite's switch to the write-ahead
// log and the first migration do not all wait for each other by themselves).
TEST_F(HistoryCli, EightWritersAtOnceLoseNothing) {
  const std::string firmware = Firmware();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const std::string history = (m_dir.Path() / fmt::format("round-{}.sqlite", round)).string();
    std::vector<pid_t> writers;
    std::vector<std::string> errors;
    for (int i = 0; i < 8; ++i) {
      errors.push_back((m_dir.Path() / fmt::format("err-{}.txt", i)).string());
      // Nothing answers: each run ends after a short wait for the boot loader, its row written twice.
      writers.push_back(test::Spawn({kFlashgate, "program", firmware, "--device", LoopbackAddress(kBlock, 100 + i),
                                     "--boot-wait", "0.2", "--history", history, "-q", "--require-history"},
                                    "/dev/null", errors.back()));
    }
    for (std::size_t i = 0; i < writers.size(); ++i) {
      EXPECT_EQ(test::WaitExit(writers[i], 30s), 2) << ReadText(errors[i]);
      EXPECT_EQ(ReadText(errors[i]).find("history:"), std::string::npos) << ReadText(errors[i]);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(DISTINCT device) FROM runs WHERE state = 'ended'", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 8);
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
}

// A run killed mid-programming leaves its started row: shown as under way while its process
// holds the unit, then as unfinished, with no exit status, as the unit's latest row in the
// summary (never the older verified run), and found by --outcome.
TEST_F(HistoryCli, ARunThatNeverEndedIsShownAsUnknown) {
  const std::string address = LoopbackAddress(kBlock, 50);
  const std::string firmware = Firmware();
  {
    CSimProcess sim(address);
    ASSERT_EQ(Flashgate({"program", firmware, "--device", address, "--unit", "SN-5", "--history", History(), "-q"}).exitCode, 0);
  }
  // The device answers no frame: the run waits in its programming phase until it is killed.
  CSimProcess sim(address, {"--ignore-command", "3"});
  const pid_t run = test::Spawn({kFlashgate, "program", firmware, "--device", address, "--unit", "SN-5", "--history",
                                 History(), "--require-history", "-q"});
  std::vector<nlohmann::json> rows;
  for (int i = 0; i < 200 && (rows.size() < 2 || rows.back()["state"] != "started"); ++i) {
    std::this_thread::sleep_for(20ms);
    rows = Rows();
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.back()["outcome"], "in_progress");
  EXPECT_NE(rows.back()["reason"].get<std::string>().find("still under way (pid " + std::to_string(run) + ")"),
            std::string::npos)
      << rows.back().dump();
  ::kill(run, SIGKILL);
  test::WaitExit(run, 10s);

  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const auto& killed = rows.back();
  EXPECT_EQ(killed["state"], "started");
  EXPECT_EQ(killed["outcome"], "unfinished");
  EXPECT_FALSE(killed.contains("exit_code")) << killed.dump();
  EXPECT_NE(killed["reason"].get<std::string>().find("never ended: the unit's state is unknown"), std::string::npos);
  const auto summary = JsonLines(Flashgate({"history", "--summary", "--json", "--history", History()}).out);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["outcome"], "unfinished") << "the verified run before it says nothing of the unit now";
  const auto table = Flashgate({"history", "--summary", "--history", History()});
  EXPECT_NE(table.out.find("unfinished"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("verified"), std::string::npos) << table.out;
  const auto csv = Flashgate({"history", "--csv", "--outcome", "unfinished", "--history", History()});
  EXPECT_EQ(Count(csv.out, "\r\n"), 2u) << csv.out;
  EXPECT_NE(csv.out.find(",unfinished,,"), std::string::npos) << "no exit status\n" << csv.out;
  EXPECT_EQ(Rows({"--outcome", "verified"}).size(), 1u);

  const auto typo = Flashgate({"history", "--outcome", "verifed", "--history", History()});
  EXPECT_EQ(typo.exitCode, 3);
  EXPECT_NE(typo.err.find("--outcome verifed: not an outcome; one of verified, "), std::string::npos) << typo.err;
  EXPECT_NE(typo.err.find("unfinished"), std::string::npos) << typo.err;
}

// The unit's identity from --unit and from a list's second column reaches the rows, the
// results and the filters; a unit given twice, or --unit for many devices, sends nothing.
TEST_F(HistoryCli, TheUnitsIdentityReachesRowsAndFilters) {
  CSimProcess first(LoopbackAddress(kBlock, 11));
  CSimProcess second(LoopbackAddress(kBlock, 12));
  const std::string list = m_dir.Write("rack.txt", fmt::format("# rack A\n{}  SN-0042\n{}\tSN 0043   # top\n",
                                                               LoopbackAddress(kBlock, 11), LoopbackAddress(kBlock, 12)));
  const std::string firmware = Firmware();
  const auto run = Flashgate({"program", firmware, "--devices", list, "--history", History(), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::map<std::string, std::string> units;
  for (const auto& event : JsonLines(run.out)) {
    if (event["event"] == "result") units[event["device"]] = event["unit"];
  }
  EXPECT_EQ(units[LoopbackAddress(kBlock, 11)], "SN-0042");
  EXPECT_EQ(units[LoopbackAddress(kBlock, 12)], "SN 0043");
  const auto byUnit = Rows({"--unit", "SN 0043"});
  ASSERT_EQ(byUnit.size(), 1u);
  EXPECT_EQ(byUnit[0]["device"], LoopbackAddress(kBlock, 12));
  const auto byDevice = Rows({"--device", LoopbackAddress(kBlock, 11), "--outcome", "verified"});
  ASSERT_EQ(byDevice.size(), 1u);
  EXPECT_EQ(byDevice[0]["unit"], "SN-0042");
  EXPECT_TRUE(Rows({"--since", "2999-01-01"}).empty());
  EXPECT_EQ(Flashgate({"history", "--since", "yesterday", "--history", History()}).exitCode, 3);

  const std::string twice = m_dir.Write("twice.txt", fmt::format("{} SN-1\n{} SN-1\n", LoopbackAddress(kBlock, 11),
                                                                  LoopbackAddress(kBlock, 12)));
  const auto refused = Flashgate({"program", firmware, "--devices", twice, "--history", History()});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("unit SN-1 is given twice"), std::string::npos) << refused.err;
  const auto many = Flashgate({"program", firmware, "--devices", list, "--unit", "SN-9", "--history", History()});
  EXPECT_EQ(many.exitCode, 3);
  EXPECT_NE(many.err.find("--unit names the unit of one device"), std::string::npos) << many.err;
  EXPECT_EQ(Rows().size(), 2u) << "nothing was recorded for the refused runs";
}

// The station's name (--station, else FLASHGATE_STATION, else the host's) names its rows and its
// JSON lines, and history --station finds them; one that cannot name a station sends nothing.
TEST_F(HistoryCli, TheStationsNameReachesRowsJsonAndFilters) {
  CSimProcess sim(LoopbackAddress(kBlock, 13));
  const std::string firmware = Firmware();
  const auto named = test::Run({"/usr/bin/env", "FLASHGATE_STATION=bench-7", kFlashgate, "program", firmware, "--device",
                                LoopbackAddress(kBlock, 13), "--unit", "SN-70", "--history", History(), "--json"},
                               m_dir.Path().string());
  ASSERT_EQ(named.exitCode, 0) << named.err;
  const auto events = JsonLines(named.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["station"], "bench-7");
  const auto given = Flashgate({"verify", firmware, "--device", LoopbackAddress(kBlock, 13), "--station", "bench-8",
                                "--history", History()});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  const auto bench7 = Rows({"--station", "bench-7"});
  ASSERT_EQ(bench7.size(), 1u);
  EXPECT_EQ(bench7[0]["station"], "bench-7");
  EXPECT_EQ(bench7[0]["command"], "program");
  const auto bench8 = Rows({"--station", "bench-8"});
  ASSERT_EQ(bench8.size(), 1u);
  EXPECT_EQ(bench8[0]["command"], "verify");
  EXPECT_TRUE(Rows({"--station", "bench"}).empty());
  const auto control = Flashgate({"program", firmware, "--device", LoopbackAddress(kBlock, 13), "--station",
                                  std::string("bench\x1b[2J"), "--history", History(), "--trace"});
  EXPECT_EQ(control.exitCode, 3);
  EXPECT_NE(control.err.find("--station benchU+001B[2J: a station's name holds no control characters"), std::string::npos)
      << control.err;
  EXPECT_EQ(control.err.find("-> "), std::string::npos) << "nothing was sent";
  EXPECT_EQ(Rows().size(), 2u);
}

// Each run keeps how long the device took to answer its erase and its first verify; a later run
// whose first erase is lost sends it again after twice the slowest, not after the 5 s spacing,
// and says so. The row of the run that lost it keeps no erase time: its answer may have been to
// either copy.
TEST_F(HistoryCli, EarlierRunsTimeALostFirstErase) {
  const std::string address = LoopbackAddress(kBlock, 60);
  const std::string firmware = Firmware();
  {
    CSimProcess sim(address);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Flashgate({"program", firmware, "--device", address, "--history", History(), "-q"}).exitCode, 0);
    }
  }
  CSimProcess losing(address, {"--lose-first", "2"});
  const auto lost = Flashgate({"program", firmware, "--device", address, "--history", History()});
  ASSERT_EQ(lost.exitCode, 0) << lost.err;
  EXPECT_NE(lost.out.find(" with boot loader 1.2 answered an erase in at most "), std::string::npos)
      << lost.out;
  // The first run, with nothing to go by, sent each request once and timed both; the lost
  // erase's answer times nothing; every run took less than the 5 s spacing. (The runs between
  // may have sent a request again early, on a machine that was slow to hear its answer.)
  const auto shell = test::Run({"/usr/bin/sqlite3", History(),
                                "SELECT erase_answer_ms > 0, verify_answer_ms > 0, verify_answer_length FROM runs "
                                "WHERE id = 1; SELECT erase_answer_ms IS NULL FROM runs WHERE id = 4; "
                                "SELECT count(*) FROM runs WHERE elapsed_s < 5"},
                               m_dir.Path().string());
  EXPECT_EQ(shell.out, fmt::format("1|1|{}\n1\n4\n", 16 * 300)) << shell.err;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].contains("erase_answer_ms")) << "the station's own, not what the row says of its unit";
}

// A history that cannot be written warns once and changes nothing of the flash.
// A history row may hold anything (another tool wrote it, or an editor did): its control
// characters reach the table spelled out, and the CSV keeps the data as it was recorded. A list
// file's are refused before anything is sent, spelled out in the refusal.
TEST_F(HistoryCli, ControlCharactersInARowAreShownSpelledOut) {
  const std::string address = LoopbackAddress(kBlock, 41);
  CSimProcess sim(address);
  ASSERT_EQ(Flashgate({"reset", "--device", address, "--unit", "SN-1", "--history", History(), "-q"}).exitCode, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(History().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE runs SET unit = 'SN-' || char(27) || '[2J' || char(7) || '-1'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto table = Flashgate({"history", "--history", History()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("SN-U+001B[2JU+0007-1"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  const auto csv = Flashgate({"history", "--csv", "--history", History()});
  EXPECT_NE(csv.out.find("SN-\x1b[2J\x07-1"), std::string::npos) << "the CSV is the data as recorded";
  const std::string list = m_dir.Write("rack.txt", address + " SN-\x1b[31mX\n");
  const auto refused = Flashgate({"reset", "--devices", list, "--no-history"});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("SN-U+001B[31mX"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
}

TEST_F(HistoryCli, ABrokenHistoryNeverChangesAFlash) {
  const std::string address = LoopbackAddress(kBlock, 20);
  CSimProcess sim(address);
  const std::string firmware = Firmware();
  const std::string corrupt = m_dir.Write("corrupt.sqlite", std::string(8192, 'x'));
  for (const std::string& history : {std::string("/dev/null/history.sqlite"), corrupt}) {
    const auto plain = Flashgate({"program", firmware, "--device", address, "--history", history});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("Result: success"), std::string::npos);
    EXPECT_EQ(Count(plain.err, "flashgate: history: "), 1u) << plain.err;
    const auto json = Flashgate({"program", firmware, "--device", address, "--history", history, "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto events = JsonLines(json.out);
    EXPECT_EQ(events.back()["outcome"], "verified");
    std::size_t errors = 0;
    for (const auto& event : events) errors += event["event"] == "error";
    EXPECT_EQ(errors, 1u);
  }
  EXPECT_EQ(ReadText(corrupt), std::string(8192, 'x')) << "a file that is not a history is left as it is";
}

// --require-history: a history that cannot be written sends nothing at all, exit 4.
TEST_F(HistoryCli, RequiredHistoryThatCannotBeWrittenSendsNothing) {
  const std::string address = LoopbackAddress(kBlock, 30);
  const std::string log = (m_dir.Path() / "requests.txt").string();
  CSimProcess sim(address, {"--request-log", log});
  const auto result = Flashgate({"program", Firmware(), "--device", address, "--unit", "SN-3", "--require-history",
                                 "--history", "/dev/null/history.sqlite", "--json"});
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_NE(result.err.find("--require-history: nothing was sent"), std::string::npos) << result.err;
  EXPECT_EQ(JsonLines(result.out).back()["outcome"], "local_failure");
  sim.Stop();
  EXPECT_EQ(ReadText(log), "") << "the device heard nothing";
}

// --require-history: the row started before anything was sent; when it cannot be completed
// after a verified flash, the exit status says so and the reason names the unit.
TEST_F(HistoryCli, RequiredHistoryThatCannotBeCompletedFailsTheRun) {
  const std::string address = LoopbackAddress(kBlock, 40);
  const pid_t sim = test::Spawn({test::kSim, "--address", address, "--boot-delay", "1500"});
  std::this_thread::sleep_for(300ms);
  const std::string out = (m_dir.Path() / "out.txt").string();
  const pid_t run = test::Spawn({kFlashgate, "program", Firmware(), "--device", address, "--unit", "SN-9",
                                 "--require-history", "--history", History(), "--json"},
                                out);
  // The started row is there before the boot loader answers; taking it away leaves the run
  // nothing to complete.
  bool started = false;
  for (int i = 0; i < 100 && !started; ++i) {
    std::this_thread::sleep_for(20ms);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(History().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      started = sqlite3_exec(db, "DELETE FROM runs WHERE state = 'started'", nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_changes(db) == 1;
    }
    sqlite3_close(db);
  }
  ASSERT_TRUE(started) << "no started row appeared";
  EXPECT_EQ(test::WaitExit(run, 30s), 4);
  ::kill(sim, SIGTERM);
  test::WaitExit(sim, 5s);
  const auto result = JsonLines(ReadText(out)).back();
  EXPECT_EQ(result["outcome"], "verified") << "the device did verify";
  EXPECT_EQ(result["exit_code"], 4);
  EXPECT_NE(result["reason"].get<std::string>().find("the row of unit SN-9 (" + address + ") could not be completed"),
            std::string::npos)
      << result.dump();
}

}  // namespace
}  // namespace flashgate
