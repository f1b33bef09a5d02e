// SPDX-License-Identifier: Apache-2.0
// Test: needs the line's history (PostgreSQL)
// Test: threads
#include "station/central_sync.h"

#include <gtest/gtest.h>

#include <memory>

#include <sqlite3.h>

#include <fmt/format.h>

#include "postgres_server.h"
#include "test_support.h"

namespace flashgate {
namespace {

CHistoryRow Ended(const std::string& unit) {
  CHistoryRow row;
  row.state = "ended";
  row.startedAt = UtcText(std::chrono::system_clock::now());
  row.command = "program";
  row.device = "127.0.0.5";
  row.unit = unit;
  row.outcome = "verified";
  row.exitCode = 0;
  row.fileSha256 = "ab";
  return row;
}

// count ended runs, with row ids from 1, written at once, of `units` units in turn.
void WriteRuns(CHistoryStore& local, std::size_t count, std::size_t units = 100000) {
  const std::string insert = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) INSERT INTO runs (state, "
      "started_at, command, device, unit, outcome, exit_code, file_sha256, pid) SELECT 'ended', "
      "printf('2026-12-01T%02d:%02d:%02d.000Z', i / 3600, i / 60 % 60, i % 60), 'program', '127.0.0.5', "
      "printf('SN-%05d', i % {}), 'verified', 0, 'ab', 4242 FROM n",
      count, units);
  ASSERT_EQ(sqlite3_exec(local.Database(), insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

std::string StoredOf(const test::CPostgresServer& server, const CHistoryStore& local) {
  return server.Sql(fmt::format("SELECT format('%s %s', count(*), count(DISTINCT local_id)) FROM runs WHERE "
                                "station_id = '{}'",
                                local.StationIdentity()))
      .at(0);
}

// A send cut off after the server committed (the station never heard, so never marked its rows)
// is sent again and stored once; a sync with nothing left sends nothing; a row rewritten after
// it was sent waits again.
TEST(CentralSync, EveryRowIsStoredOnceWhateverWasCutOff) {
  START_POSTGRES(server);
  test::CTempDir dir;
  CHistoryStore local;
  std::string error;
  ASSERT_TRUE(local.Open((dir.Path() / "history.sqlite").string(), error)) << error;
  std::vector<CHistoryRow> written;
  for (const char* unit : {"SN-1", "SN-2", "SN-3"}) {
    written.push_back(Ended(unit));
    ASSERT_TRUE(local.Insert(written.back(), error)) << error;
  }
  CCentralHistory central;
  ASSERT_TRUE(central.OpenForWriting(server.Address(), error)) << error;
  std::vector<CHistoryRow> cutOff = {written[0], written[1]};
  for (CHistoryRow& row : cutOff) row.stationId = local.StationIdentity();
  ASSERT_TRUE(central.Send(cutOff, error)) << error;

  const CStation station = CStation::ThisOne();
  CSyncReport report;
  ASSERT_TRUE(SyncToCentral(local, central, station, report)) << report.error;
  EXPECT_EQ(report.sent, 3u);
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs"), std::vector<std::string>{"3"});
  EXPECT_EQ(server.Sql("SELECT count(DISTINCT station_id) FROM runs"), std::vector<std::string>{"1"});

  CSyncReport again;
  ASSERT_TRUE(SyncToCentral(local, central, station, again)) << again.error;
  EXPECT_EQ(again.sent, 0u);

  written[2].reason = "checked again";
  ASSERT_TRUE(local.Update(written[2], error)) << error;
  CWaitingRows waiting;
  ASSERT_TRUE(CountWaiting(local, station, waiting, error)) << error;
  EXPECT_EQ(waiting.rows, 1u);
  EXPECT_EQ(waiting.oldestStartedAt, written[2].startedAt);
}

// A backlog of several batches, sent while the next is read and made: every row once, each
// marked sent; rows an older Flashgate wrote (no digest kept) and a file
// name that is not UTF-8 (stored as U+FFFD, which the server takes) go with them; a second sync
// sends nothing.
TEST(CentralSync, ABacklogOfSeveralBatchesIsStoredOnceAndMarked) {
  START_POSTGRES(server);
  test::CTempDir dir;
  const std::string path = (dir.Path() / "history.sqlite").string();
  CHistoryStore local;
  std::string error;
  ASSERT_TRUE(local.Open(path, error)) << error;
  const std::size_t rows = 2 * kSyncBatchRows + 7;
  // Each row its own transaction, as runs write them; the disk need not keep up with a test.
  sqlite3_exec(local.Database(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < rows; ++i) {
    CHistoryRow row = Ended(fmt::format("SN-{:05}", i));
    if (i == kSyncBatchRows + 1) row.file = "/srv/fw/\xFE.hex";
    ASSERT_TRUE(local.Insert(row, error)) << error;
  }
  sqlite3_exec(local.Database(), "UPDATE runs SET content_sha256 = NULL WHERE id % 3 = 0", nullptr, nullptr, nullptr);
  CCentralHistory central;
  ASSERT_TRUE(central.OpenForWriting(server.Address(), error)) << error;
  const CStation station = CStation::ThisOne();
  CSyncReport report;
  ASSERT_TRUE(SyncToCentral(local, central, station, report)) << report.error;
  EXPECT_EQ(report.sent, rows);
  EXPECT_EQ(server.Sql("SELECT format('%s %s %s', count(*), count(DISTINCT unit), bool_and(local_id = 1 + substr(unit, 4)::int)) "
                       "FROM runs"),
            (std::vector<std::string>{fmt::format("{} {} t", rows, rows)}));
  EXPECT_EQ(server.Sql(fmt::format("SELECT file FROM runs WHERE local_id = {}", kSyncBatchRows + 2)),
            std::vector<std::string>{"/srv/fw/\uFFFD.hex"});
  CWaitingRows waiting;
  ASSERT_TRUE(CountWaiting(local, station, waiting, error)) << error;
  EXPECT_EQ(waiting.rows, 0u);
  CSyncReport again;
  ASSERT_TRUE(SyncToCentral(local, central, station, again)) << again.error;
  EXPECT_EQ(again.sent, 0u);
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs"), std::vector<std::string>{std::to_string(rows)});
}

// A long backlog goes on a connection for each stream where the server has room for them, and
// on the sync's one alone where it has few to spare (other stations hold most of them): every
// row once and marked either way, and the table of each unit's latest run as right as the scan
// of every run, though each unit's runs went in every stream at once.
TEST(CentralSync, ALongBacklogTakesMoreConnectionsOnlyWhereTheServerHasRoom) {
  test::CPostgresServer server;
  server.SetMaxConnections(16);  // 13 for this role beside those kept for superusers; a quarter is 4
  std::string why;
  if (!server.Start(why)) GTEST_SKIP() << why;
  test::CTempDir dir;
  CCentralHistory central;
  std::string error;
  ASSERT_TRUE(central.OpenForWriting(server.Address(), error)) << error;
  const CStation station = CStation::ThisOne();
  const struct {
    int othersHeld;
    std::size_t connections;
  } cases[] = {{10, 1}, {0, kStationStreams}};
  for (const auto& one : cases) {
    SCOPED_TRACE(fmt::format("{} connections held by others", one.othersHeld));
    std::vector<std::unique_ptr<CCentralHistory>> others;
    for (int i = 0; i < one.othersHeld; ++i) {
      others.push_back(std::make_unique<CCentralHistory>());
      ASSERT_TRUE(others.back()->OpenForReading(server.Address(), error)) << error;
    }
    CHistoryStore local;
    ASSERT_TRUE(local.Open((dir.Path() / fmt::format("history-{}.sqlite", one.othersHeld)).string(), error)) << error;
    const std::size_t rows = 3 * kSyncBatchRows;
    WriteRuns(local, rows, 97);
    CSyncReport report;
    ASSERT_TRUE(SyncToCentral(local, central, station, report)) << report.error;
    EXPECT_EQ(report.connections, one.connections);
    EXPECT_EQ(report.sent, rows);
    EXPECT_EQ(StoredOf(server, local), fmt::format("{} {}", rows, rows));
    std::vector<CHistoryRow> fromTable;
    std::vector<CHistoryRow> fromScan;
    ASSERT_TRUE(central.QueryLastOfEach({}, fromTable, error)) << error;
    ASSERT_TRUE(central.QueryLastOfEachScanning({}, fromScan, error)) << error;
    ASSERT_EQ(fromTable.size(), 97u);
    ASSERT_EQ(fromScan.size(), fromTable.size());
    for (std::size_t at = 0; at < fromTable.size(); ++at) {
      const auto described = [](const CHistoryRow& row) {
        return fmt::format("{} {} {}/{}", row.unit, row.startedAt, row.stationId, row.id);
      };
      EXPECT_EQ(described(fromTable[at]), described(fromScan[at]));
    }
    CSyncReport again;
    ASSERT_TRUE(SyncToCentral(local, central, station, again)) << again.error;
    EXPECT_EQ(again.sent, 0u);
  }
}

// A batch the server refuses (here by a trigger of the test's, for one row) ends the sync with
// the server's reason: the other streams' batches end, what the server committed of them is
// marked sent, and the refused batch's rows wait; once the server takes them the next sync sends
// those alone, and the line holds every row once.
TEST(CentralSync, ARefusedBatchEndsTheSyncWithWhatWasCommittedMarked) {
  START_POSTGRES(server);
  test::CTempDir dir;
  CHistoryStore local;
  std::string error;
  ASSERT_TRUE(local.Open((dir.Path() / "history.sqlite").string(), error)) << error;
  const std::size_t rows = 3 * kSyncBatchRows;
  WriteRuns(local, rows);
  CCentralHistory central;
  ASSERT_TRUE(central.OpenForWriting(server.Address(), error)) << error;
  constexpr std::int64_t kRefused = 3000;
  server.Sql(fmt::format("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.local_id = {} "
                         "THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$; CREATE TRIGGER refuse "
                         "BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION refuse()",
                         kRefused));
  const CStation station = CStation::ThisOne();
  CSyncReport report;
  EXPECT_FALSE(SyncToCentral(local, central, station, report));
  EXPECT_NE(report.error.find("refused by the test"), std::string::npos) << report.error;
  EXPECT_EQ(report.connections, static_cast<std::size_t>(kStationStreams));
  // The first round, then the second's batches of the other streams; the refused row's stream
  // holds the rest of that round.
  std::size_t refusedStream = 0;
  for (std::int64_t id = kSyncFirstRoundRows + 1; id <= static_cast<std::int64_t>(rows); ++id) {
    refusedStream += StreamOf(id) == StreamOf(kRefused) ? 1 : 0;
  }
  const std::size_t committed = rows - refusedStream;
  EXPECT_EQ(report.sent, committed);
  EXPECT_EQ(StoredOf(server, local), fmt::format("{} {}", committed, committed));
  CWaitingRows waiting;
  ASSERT_TRUE(CountWaiting(local, station, waiting, error)) << error;
  EXPECT_EQ(waiting.rows, refusedStream);

  server.Sql("DROP TRIGGER refuse ON runs");
  CSyncReport rest;
  ASSERT_TRUE(SyncToCentral(local, central, station, rest)) << rest.error;
  EXPECT_EQ(rest.sent, refusedStream);
  EXPECT_EQ(StoredOf(server, local), fmt::format("{} {}", rows, rows));
}

}  // namespace
}  // namespace flashgate
