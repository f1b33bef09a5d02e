// SPDX-License-Identifier: Apache-2.0
// The line's history as a line uses it: flashgate processes at two stations against
// flashgate-sim processes and a PostgreSQL server of the test's own, which is stopped and
// started again mid-line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sqlite3.h>

#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "child_process.h"
#include "history/central_history.h"
#include "history/libpq_library.h"
#include "history/history_store.h"
#include "image/hex_writer.h"
#include "station/central_sync.h"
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

constexpr int kBlock = 16;
const std::string kFlashgate = FLASHGATE_BIN;

class CentralCli : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!m_server.Start(why)) GTEST_SKIP() << why;
  }
  std::string History(int station) const { return (m_dir.Path() / ("station" + std::to_string(station) + ".sqlite")).string(); }
  std::string Firmware() { return m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 200, 16))); }
  test::CProcessResult Flashgate(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kFlashgate);
    return test::Run(arguments, m_dir.Path().string(), 90s);
  }
  std::vector<std::string> Program(int station, const std::string& address, const std::string& unit) {
    return {kFlashgate, "program", Firmware(), "--device", address, "--unit", unit, "--history", History(station),
            "--history-url", m_server.Address(), "-q"};
  }
  test::CTempDir m_dir;
  test::CPostgresServer m_server;
};

// Two stations flash at once: every row is in the line's history once, each with its station.
TEST_F(CentralCli, TwoStationsWritingAtOnceAreBothRecorded) {
  CSimProcess first(LoopbackAddress(kBlock, 1));
  CSimProcess second(LoopbackAddress(kBlock, 2));
  const pid_t a = test::Spawn(Program(1, LoopbackAddress(kBlock, 1), "SN-A1"));
  const pid_t b = test::Spawn(Program(2, LoopbackAddress(kBlock, 2), "SN-B1"));
  ASSERT_EQ(test::WaitExit(a, 90s), 0);
  ASSERT_EQ(test::WaitExit(b, 90s), 0);

  const auto result = Flashgate({"history", "--central", "--json", "--history-url", m_server.Uri()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = JsonLines(result.out);
  ASSERT_EQ(rows.size(), 2u) << result.out;
  std::set<std::string> stations;
  std::set<std::string> units;
  for (const auto& row : rows) {
    stations.insert(row.value("station_id", ""));
    units.insert(row.value("unit", ""));
    EXPECT_EQ(row["outcome"], "verified");
    EXPECT_EQ(row["schema"], 2);
  }
  EXPECT_EQ(stations.size(), 2u);
  EXPECT_EQ(units, (std::set<std::string>{"SN-A1", "SN-B1"}));
  const auto summary = Flashgate({"history", "--central", "--summary", "--history-url", m_server.Address()});
  EXPECT_NE(summary.out.find("SN-A1"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("SN-B1"), std::string::npos) << summary.out;
}

// The server stops mid-line: the flash goes on and its row waits; sync says so (exit 4) until
// the server is back, then one sync sends it and the next sends nothing.
TEST_F(CentralCli, AServerThatIsDownHoldsNoUnitAndOneSyncSendsWhatWaited) {
  CSimProcess sim(LoopbackAddress(kBlock, 3));
  ASSERT_EQ(test::WaitExit(test::Spawn(Program(1, LoopbackAddress(kBlock, 3), "SN-1")), 90s), 0);
  m_server.Stop();
  const auto flashed = test::Run(Program(1, LoopbackAddress(kBlock, 3), "SN-2"), m_dir.Path().string(), 90s);
  EXPECT_EQ(flashed.exitCode, 0) << flashed.err;
  EXPECT_NE(flashed.err.find("1 row waits to be sent to the line's history"), std::string::npos) << flashed.err;

  const std::vector<std::string> sync = {"history", "sync", "--history", History(1), "--history-url", m_server.Address()};
  std::vector<std::string> check = sync;
  check.push_back("--check");
  for (const auto& command : {sync, check}) {
    const auto down = Flashgate(command);
    EXPECT_EQ(down.exitCode, 4) << down.out << down.err;
    EXPECT_NE(down.out.find("cannot be reached"), std::string::npos) << down.out;
    EXPECT_NE(down.out.find("1 row waits (the oldest started 20"), std::string::npos) << down.out;
  }
  std::string why;
  ASSERT_TRUE(m_server.StartAgain(why)) << why;
  EXPECT_EQ(Flashgate(check).exitCode, 4);
  const auto sent = Flashgate(sync);
  EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  EXPECT_NE(sent.out.find("Sent 1 row; nothing else waits"), std::string::npos) << sent.out;
  const auto again = Flashgate(sync);
  EXPECT_NE(again.out.find("Sent 0 rows"), std::string::npos) << again.out;
  EXPECT_EQ(Flashgate(check).exitCode, 0);
  EXPECT_EQ(m_server.Sql("SELECT string_agg(unit, ',' ORDER BY local_id) FROM runs"), std::vector<std::string>{"SN-1,SN-2"});
}

// The line's summary of 8,000 units, printed as its rows are read a megabyte at a time: the
// heading, then each unit once, in order, with no line lost or doubled at the joins.
TEST_F(CentralCli, ALongSummaryIsPrintedWholeInUnitOrder) {
  constexpr int kUnits = 8000;
  {
    CCentralHistory writer;
    std::string error;
    ASSERT_TRUE(writer.OpenForWriting(m_server.Address(), error)) << error;
  }
  std::string error;
  m_server.Sql(fmt::format(
                   "INSERT INTO runs (station_id, local_id, content_sha256, state, started_at, elapsed_s, phases, host, "
                   "\"user\", tool_version, command, device, unit, version, file, file_sha256, crc, range_start, "
                   "range_length, outcome, exit_code, device_crc, reason, resends, pid) SELECT 'station-' || (i % 3), i, "
                   "md5(i::text), 'ended', format('2026-12-%sT10:00:00.000Z', lpad((1 + i % 28)::text, 2, '0')), 1.5, "
                   "'[]', 'host-' || (i % 3), 'line', '0.4.0', 'program', '127.0.0.9', format('SN-%s', lpad(i::text, 5, "
                   "'0')), '1.2', '/srv/fw/fw.hex', 'ab', '0x1234', '0x9D000000', 4096, 'verified', 0, '0x1234', '', 0, 1 "
                   "FROM generate_series(1, {}) AS i",
                   kUnits),
               &error);
  ASSERT_EQ(error, "");
  const auto summary = Flashgate({"history", "--central", "--summary", "--history-url", m_server.Address()});
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  std::istringstream lines(summary.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("unit ", 0), 0u) << line;
  int units = 0;
  while (std::getline(lines, line)) {
    ++units;
    ASSERT_EQ(line.substr(0, 8), fmt::format("SN-{:05}", units)) << "line " << units + 1;
  }
  EXPECT_EQ(units, kUnits);
}

// A session of the test's own, held open: with the station's lock of the line's rows, a sync
// stops exactly where it waits for that lock.
class CHeldSession {
 public:
  explicit CHeldSession(const std::string& address) {
    std::string why;
    m_pq = LoadLibpq(why);
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {address.c_str(), nullptr};
    if (m_pq != nullptr) m_connection = m_pq->PQconnectdbParams(keys, values, 1);
  }
  ~CHeldSession() { Close(); }
  CHeldSession(const CHeldSession&) = delete;
  CHeldSession& operator=(const CHeldSession&) = delete;
  bool Run(const std::string& sql) {
    if (m_connection == nullptr) return false;
    PGresult* result = m_pq->PQexec(m_connection, sql.c_str());
    const ExecStatusType status = m_pq->PQresultStatus(result);
    m_pq->PQclear(result);
    return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  }
  void Close() {
    if (m_connection != nullptr) m_pq->PQfinish(m_connection);
    m_connection = nullptr;
  }

 private:
  const CLibpq* m_pq = nullptr;
  PGconn* m_connection = nullptr;
};

// A station's backlog of 30,000 rows whose sync is cut off after its first round was committed,
// while the next round's batches, one for each stream, wait in their transactions: held there
// by the station's own lock, which the test takes alone, as a Flashgate of line schema 7 took it
// for each batch. The sync killed outright, and the server stopped under it. Either way the next
// sync sends the rest and the line holds every row once; a sync after that sends nothing.
TEST_F(CentralCli, ASyncCutOffMidBatchLeavesEveryRowOnce) {
  constexpr int kRows = 30000;
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "the sync killed" : "the server stopped");
    const std::string history = History(killed ? 7 : 8);
    std::string identity;
    {
      CHistoryStore store;
      std::string error;
      ASSERT_TRUE(store.Open(history, error)) << error;
      const std::string rows = fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO runs (state, "
          "started_at, elapsed_s, phases, host, user, tool_version, command, device, unit, version, file, file_sha256, "
          "crc, range_start, range_length, outcome, exit_code, resends, pid) SELECT 'ended', "
          "printf('2026-12-%02dT%02d:%02d:00.000Z', 1 + i / 1440, i / 60 % 24, i % 60), 1.5, '[]', 'bench', 'line', "
          "'0.4.0', 'program', '127.0.0.9', printf('SN-%05d', i), '1.2', '/srv/fw/fw.hex', 'ab', '0x1234', "
          "'0x9D000000', 4096, 'verified', 0, 0, 4242 FROM n",
          kRows - 1);
      ASSERT_EQ(sqlite3_exec(store.Database(), rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      identity = store.StationIdentity();
    }
    const std::vector<std::string> sync = {kFlashgate, "history", "sync", "--history", history, "--history-url",
                                           m_server.Address()};
    const auto stored = [&] {
      return m_server.Sql(fmt::format("SELECT count(*) FROM runs WHERE station_id = '{}'", identity));
    };
    const auto syncWaits = [&](int batches) {
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (m_server.Sql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") !=
                 std::vector<std::string>{std::to_string(batches)} &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
      }
      return std::chrono::steady_clock::now() < until;
    };
    const std::int64_t key = StationLockKey(identity);
    CHeldSession held(m_server.Address());
    ASSERT_TRUE(held.Run(fmt::format("SELECT pg_advisory_lock({})", key)));
    const pid_t first = test::Spawn(sync);
    ASSERT_TRUE(syncWaits(1)) << "the first round, of the first stream alone, waits for the lock";
    // Handed over and asked for again at once: the first round gets it, and the next waits.
    ASSERT_TRUE(held.Run(fmt::format("DO $$ BEGIN PERFORM pg_advisory_unlock({0}); PERFORM pg_advisory_lock({0}); END $$",
                                     key)));
    ASSERT_TRUE(syncWaits(kStationStreams)) << "each stream's batch of the next round waits for the lock";
    EXPECT_EQ(stored(), std::vector<std::string>{std::to_string(kSyncFirstRoundRows)});
    if (killed) {
      ::kill(first, SIGKILL);
      EXPECT_EQ(test::WaitExit(first, 90s), 128 + SIGKILL);
      held.Close();
    } else {
      m_server.Stop();
      EXPECT_EQ(test::WaitExit(first, 90s), 4) << "the server went away mid-batch";
      held.Close();
      std::string why;
      ASSERT_TRUE(m_server.StartAgain(why)) << why;
    }
    const auto rest = test::Run(sync, m_dir.Path().string(), 90s);
    EXPECT_EQ(rest.exitCode, 0) << rest.out << rest.err;
    EXPECT_EQ(stored(), std::vector<std::string>{std::to_string(kRows)}) << "every row, and each once";
    const auto again = test::Run(sync, m_dir.Path().string(), 90s);
    EXPECT_NE(again.out.find("Sent 0 rows"), std::string::npos) << again.out;
  }
}

// With --json the last line is the result whatever the line's history does: it says how many
// rows wait for a server nothing answers at (0 once they reached one), for one device and for
// many, and the warning that rows wait goes to stderr alone.
TEST_F(CentralCli, TheLastJsonLineIsTheResultWithWhatWaitsForTheLine) {
  CSimProcess first(LoopbackAddress(kBlock, 4));
  CSimProcess second(LoopbackAddress(kBlock, 5));
  const std::string nowhere = "host=127.0.0.1 port=1 dbname=flashgate connect_timeout=2";
  const auto one = Flashgate({"program", Firmware(), "--device", LoopbackAddress(kBlock, 4), "--history", History(1),
                              "--history-url", nowhere, "--json"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  const auto lines = JsonLines(one.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().value("event", ""), "result") << one.out;
  EXPECT_EQ(lines.back().value("outcome", ""), "verified");
  EXPECT_EQ(lines.back().value("line_history_unsent", -1), 1) << one.out;
  EXPECT_NE(one.err.find("1 row waits to be sent to the line's history"), std::string::npos) << one.err;
  EXPECT_EQ(one.out.find("row waits to be sent"), std::string::npos) << "the warning is stderr's alone: " << one.out;

  const std::string list = m_dir.Write("rack.txt", LoopbackAddress(kBlock, 4) + " SN-4\n" + LoopbackAddress(kBlock, 5) + " SN-5\n");
  const auto many = Flashgate({"program", Firmware(), "--devices", list, "--history", History(1), "--history-url",
                               m_server.Address(), "--json"});
  EXPECT_EQ(many.exitCode, 0) << many.err;
  const auto summary = JsonLines(many.out).back();
  EXPECT_EQ(summary.value("event", ""), "summary") << many.out;
  EXPECT_EQ(summary.value("line_history_unsent", -1), 0) << "the waiting row went too: " << many.out;
  const auto without = Flashgate({"program", Firmware(), "--device", LoopbackAddress(kBlock, 4), "--no-history", "--json"});
  EXPECT_FALSE(JsonLines(without.out).back().contains("line_history_unsent")) << "no line's history, no field";
}

// A password on the command line is refused before anything is sent or written, and is
// repeated nowhere.
TEST_F(CentralCli, APasswordInTheAddressIsRefusedAndShownNowhere) {
  const std::string address = "postgresql://flashgate:s3cretpw@localhost/postgres";
  const std::vector<std::vector<std::string>> commands = {
      {"program", Firmware(), "--device", LoopbackAddress(kBlock, 9), "--history", History(1), "--history-url", address},
      {"history", "--central", "--history-url", address},
      {"history", "sync", "--history", History(1), "--history-url", address},
  };
  for (const auto& command : commands) {
    const auto result = Flashgate(command);
    EXPECT_EQ(result.exitCode, 3) << command[0] << ": " << result.err;
    EXPECT_EQ((result.out + result.err).find("s3cretpw"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.err.find("~/.pgpass"), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(History(1)));
}

}  // namespace
}  // namespace flashgate
