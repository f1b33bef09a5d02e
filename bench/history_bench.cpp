// SPDX-License-Identifier: Apache-2.0
// How `flashgate history` scales with the line: a history of 100,000 and 1,000,000 runs (units
// flashed over and over, a reset now and then), and the time and peak memory of
// `flashgate history --summary` and of the latest 20 rows, as a user runs them; beside them
// SQLite's own GROUP BY over the same rows, the floor. Then the line's history (a PostgreSQL
// server of the bench's own, where one is installed): the same queries with --central over the
// same rows, and how fast `flashgate history sync` sends a station's unsent rows. Prints its
// figures.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "history/central_history.h"
#include "history/history_store.h"
#include "postgres_server.h"
#include "run_command.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

using flashgate::bench::CCommandRun;
using flashgate::bench::RunCommand;

// A history of `rows` runs, written in one transaction as a line's stations would over months.
bool MakeHistory(const std::string& path, int rows) {
  std::filesystem::remove(path);
  {
    flashgate::CHistoryStore store;
    std::string error;
    if (!store.Open(path, error)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO runs (state, started_at, elapsed_s, phases, host, user, tool_version, command, device, "
                     "unit, version, file, file_sha256, crc, range_start, range_length, outcome, exit_code, device_crc, "
                     "reason, resends, pid) VALUES ('ended', ?, 2.5, '[]', 'station-1', 'line', '0.4.0', ?, ?, ?, '1.2', "
                     "'/srv/fw/release-7.hex', ?, '0xA270', '0x9D000000', 49152, ?, 0, '0xA270', '', 0, 4242)",
                     -1, &insert, nullptr);
  for (int i = 0; i < rows; ++i) {
    const bool reset = i % 50 == 0;
    const std::string when = fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00.000Z", 1 + i / 100000 % 12, 1 + i / 4000 % 28,
                                         i / 60 % 24, i % 60);
    const std::string device = fmt::format("127.0.{}.{}", i / 250 % 4, 1 + i % 250);
    const std::string unit = fmt::format("SN-{:06}", i % 20000);
    sqlite3_bind_text(insert, 1, when.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, reset ? "reset" : "program", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, device.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, unit.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, reset ? "" : "5b559430aa32b20eaf4f1475b5681a15850673d3f3e80c10b470e7788b885492", -1,
                      SQLITE_STATIC);
    sqlite3_bind_text(insert, 6, i % 17 == 0 ? "no_response" : "verified", -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// SQLite's own grouping over the same rows, in this process: the floor for --summary.
double GroupBy(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const auto started = Clock::now();
  sqlite3_exec(db,
               "SELECT unit, MAX(id) FROM runs WHERE file_sha256 != '' GROUP BY unit",
               [](void*, int, char**, char**) { return 0; }, nullptr, nullptr);
  const double seconds = Seconds(started);
  sqlite3_close(db);
  return seconds;
}

// The same rows as MakeHistory, made by the server itself, after a station made the schema.
bool MakeCentralHistory(const flashgate::test::CPostgresServer& server, int rows) {
  flashgate::CCentralHistory central;
  std::string error;
  if (!central.OpenForWriting(server.Address(), error)) return std::fprintf(stderr, "%s\n", error.c_str()), false;
  // Each unit's latest run goes with the runs: a truncation fires no trigger.
  server.Sql("TRUNCATE runs, unit_latest");
  server.Sql(fmt::format(
      "INSERT INTO runs (station_id, local_id, content_sha256, state, started_at, elapsed_s, phases, host, \"user\", "
      "tool_version, command, device, unit, version, file, file_sha256, crc, range_start, range_length, outcome, "
      "exit_code, device_crc, reason, resends, pid) "
      "SELECT 'station-' || (i % 50), i, md5(i::text), 'ended', "
      "format('2026-%s-%sT%s:%s:00.000Z', lpad((1 + i / 100000 % 12)::text, 2, '0'), lpad((1 + i / 4000 % 28)::text, 2, "
      "'0'), lpad((i / 60 % 24)::text, 2, '0'), lpad((i % 60)::text, 2, '0')), 2.5, '[]', 'station-' || (i % 50), "
      "'line', '0.4.0', CASE WHEN i % 50 = 0 THEN 'reset' ELSE 'program' END, "
      "format('127.0.%s.%s', i / 250 % 4, 1 + i % 250), format('SN-%s', lpad((i % 200000)::text, 6, '0')), '1.2', "
      "'/srv/fw/release-7.hex', CASE WHEN i % 50 = 0 THEN '' ELSE "
      "'5b559430aa32b20eaf4f1475b5681a15850673d3f3e80c10b470e7788b885492' END, '0xA270', '0x9D000000', 49152, "
      "CASE WHEN i % 17 = 0 THEN 'no_response' ELSE 'verified' END, 0, '0xA270', '', 0, 4242 "
      "FROM generate_series(0, {}) AS i",
      rows - 1));
  // As autovacuum leaves a line's server between shifts: counted, and the pages marked visible.
  server.Sql("VACUUM ANALYZE runs");
  server.Sql("VACUUM ANALYZE unit_latest");
  return server.Sql("SELECT count(*) FROM runs") == std::vector<std::string>{std::to_string(rows)};
}

CCommandRun Best(const std::vector<std::string>& command) {
  CCommandRun best{1e9, 0, -1};
  for (int i = 0; i < 3; ++i) {
    const CCommandRun one = RunCommand(command);
    if (one.seconds < best.seconds) best = one;
  }
  return best;
}

// The floor a sync is held to: psql's \\copy of the rows the sync stored, into a table with the
// same key and indexes, from the same kind of client on the same machine.
void MeasureCopy(const flashgate::test::CPostgresServer& server, const std::string& folder, double syncSeconds) {
  const std::string csv = folder + "/unsent.csv";
  std::filesystem::remove(csv);
  const auto psql = [&](const std::string& command) {
    return RunCommand({"/usr/bin/psql", "-q", "-v", "ON_ERROR_STOP=1", server.Address(), "-c", command});
  };
  const CCommandRun exported = psql("\\copy (SELECT * FROM runs WHERE station_id = (SELECT station_id FROM runs ORDER "
                                    "BY id DESC LIMIT 1)) TO '" + csv + "' CSV");
  const CCommandRun made = psql("DROP TABLE IF EXISTS copy_floor; CREATE TABLE copy_floor (LIKE runs INCLUDING ALL)");
  if (exported.status != 0 || made.status != 0) {
    std::printf("  psql \\copy: not measured (psql failed)\n");
    return;
  }
  const CCommandRun copied = psql("\\copy copy_floor FROM '" + csv + "' CSV");
  std::printf("  psql \\copy of the same rows: %.2f s%s; the sync takes %.1fx\n", copied.seconds,
              copied.status == 0 ? "" : " (it failed)", syncSeconds / copied.seconds);
}

void MeasureSync(const flashgate::test::CPostgresServer& server, const std::string& flashgate, const std::string& folder);

void MeasureCentral(const std::string& flashgate, const std::string& folder) {
  flashgate::test::CPostgresServer server;
  std::string why;
  if (!server.Start(why)) {
    std::printf("  the line's history: not measured: %s\n", why.c_str());
    return;
  }
  for (const int rows : {100000, 1000000}) {
    const auto made = Clock::now();
    if (!MakeCentralHistory(server, rows)) return;
    const double making = Seconds(made);
    const auto run = [&](std::vector<std::string> extra) {
      std::vector<std::string> command{flashgate, "history", "--central", "--history-url", server.Address()};
      command.insert(command.end(), extra.begin(), extra.end());
      return Best(command);
    };
    const CCommandRun summary = run({"--summary"});
    const CCommandRun since = run({"--summary", "--since", "2026-12-01"});
    const CCommandRun latest = run({});
    const CCommandRun unit = run({"--unit", "SN-004242", "--json"});
    // The server's own time for the summary's query, from the table of latest runs and from every
    // run, and for the rows alone over psql: what is left of --summary is this client's.
    const auto serverSeconds = [&](const std::string& query) {
      const auto started = Clock::now();
      const CCommandRun one = RunCommand({"/usr/bin/psql", "-q", "-o", "/dev/null", server.Address(), "-c", query});
      return one.status == 0 ? Seconds(started) : -1.0;
    };
    const double fromTable = serverSeconds(
        "SELECT runs.* FROM unit_latest l JOIN runs ON runs.id = l.run_id ORDER BY l.unit_key");
    const double fromScan = serverSeconds(
        "SELECT * FROM (SELECT DISTINCT ON (flashgate_unit_key(unit, device, station_id)) * FROM runs WHERE "
        "file_sha256 <> '' ORDER BY flashgate_unit_key(unit, device, station_id), started_at DESC, id DESC) AS last "
        "ORDER BY flashgate_unit_key(unit, device, station_id)");
    std::printf("  %9d runs: the summary's rows through psql: %.3f s from the table of latest runs, %.3f s from every "
                "run\n", rows, fromTable, fromScan);
    std::printf("  %9d runs of 50 stations, 200,000 units, central (made in %.1f s): --summary %.3f s, %.1f MiB; "
                "--summary --since a month %.3f s; latest 20 %.3f s; one unit's %.3f s%s\n",
                rows, making, summary.seconds, summary.peakKiB / 1024.0, since.seconds, latest.seconds, unit.seconds,
                summary.status == 0 && latest.status == 0 && unit.status == 0 && since.status == 0 ? ""
                                                                                                  : " (a command failed)");
  }
  MeasureSync(server, flashgate, folder);
}

// A station that was cut off for a while: its unsent rows, sent by one sync, beside psql's own
// \\copy of them.
void MeasureSync(const flashgate::test::CPostgresServer& server, const std::string& flashgate, const std::string& folder) {
  const std::string path = folder + "/unsent.sqlite";
  constexpr int kUnsent = 20000;
  if (!MakeHistory(path, kUnsent)) return;
  const CCommandRun sync = RunCommand({flashgate, "history", "sync", "--history", path, "--history-url", server.Address()});
  std::printf("  history sync of %d unsent rows: %.2f s (%.0f rows/s), %.1f MiB%s\n", kUnsent, sync.seconds,
              kUnsent / sync.seconds, sync.peakKiB / 1024.0, sync.status == 0 ? "" : " (it failed)");
  MeasureCopy(server, folder, sync.seconds);
  // The same on the one connection a sync keeps where the server has few to spare: the bench
  // holds most of them, as a line's other stations would.
  if (!MakeHistory(path, kUnsent)) return;
  std::vector<std::unique_ptr<flashgate::CCentralHistory>> held;
  std::string error;
  while (held.size() < 36) {
    held.push_back(std::make_unique<flashgate::CCentralHistory>());
    if (!held.back()->OpenForReading(server.Address(), error)) {
      std::printf("  history sync on one connection: not measured: %s\n", error.c_str());
      return;
    }
  }
  const CCommandRun alone = RunCommand({flashgate, "history", "sync", "--history", path, "--history-url", server.Address()});
  std::printf("  the same on one connection (the server with few to spare): %.2f s%s\n", alone.seconds,
              alone.status == 0 ? "" : " (it failed)");
}

}  // namespace

// argv[1] (after --sync where given): another flashgate to measure (an earlier build).
// --sync: the sync alone.
int main(int argc, char** argv) {
  const bool syncOnly = argc > 1 && std::string(argv[1]) == "--sync";
  const std::string flashgate = argc > (syncOnly ? 2 : 1) ? argv[syncOnly ? 2 : 1] : FLASHGATE_BIN;
  const std::string folder = (std::filesystem::temp_directory_path() / "flashgate-history-bench").string();
  std::filesystem::create_directories(folder);
  if (syncOnly) {
    flashgate::test::CPostgresServer server;
    std::string why;
    if (!server.Start(why)) return std::printf("the line's history: not measured: %s\n", why.c_str()), 1;
    MeasureSync(server, flashgate, folder);
    return 0;
  }
  const std::string path = folder + "/history.sqlite";
  std::printf("history_bench: flashgate history over a history of N runs (20,000 units), wall time and peak memory\n");
  for (const int rows : {100000, 1000000}) {
    const auto made = Clock::now();
    if (!MakeHistory(path, rows)) return 1;
    const double making = Seconds(made);
    const auto run = [&](std::vector<std::string> extra) {
      std::vector<std::string> command{flashgate, "history", "--history", path};
      command.insert(command.end(), extra.begin(), extra.end());
      return Best(command);
    };
    const CCommandRun summary = run({"--summary"});
    const CCommandRun summaryJson = run({"--summary", "--json"});
    const CCommandRun latest = run({});
    const CCommandRun unit = run({"--unit", "SN-004242", "--json"});
    std::printf("  %9d runs (made in %.1f s): --summary %.3f s, %.1f MiB; --summary --json %.3f s, %.1f MiB; "
                "latest 20 %.3f s; one unit's %.3f s; SQLite's GROUP BY alone %.3f s%s\n",
                rows, making, summary.seconds, summary.peakKiB / 1024.0, summaryJson.seconds, summaryJson.peakKiB / 1024.0,
                latest.seconds, unit.seconds, GroupBy(path),
                summary.status == 0 && latest.status == 0 && unit.status == 0 ? "" : " (a command failed)");
  }
  MeasureCentral(flashgate, folder);
  std::filesystem::remove_all(folder);
  return 0;
}
