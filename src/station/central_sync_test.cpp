// SPDX-License-Identifier: Apache-2.0
// Test: needs the line's history (PostgreSQL)
#include "station/central_sync.h"

#include <gtest/gtest.h>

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

// A send cut off after the server committed (the station never heard, so never marked its rows)
// is sent again and stored once; a sync with nothing left sends nothing; a row rewritten after
// it was sent waits again.
TEST(CentralSync, EveryRowIsStoredOnceWhateverWasCutOff) {
  test::CPostgresServer server;
  std::string why;
  if (!server.Start(why)) GTEST_SKIP() << why;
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

// A backlog of several batches, sent while the next is read and made: every row once, in the
// order written, each marked sent; rows an older Flashgate wrote (no digest kept) and a file
// name that is not UTF-8 (stored as U+FFFD, which the server takes) go with them; a second sync
// sends nothing.
TEST(CentralSync, ABacklogOfSeveralBatchesIsStoredOnceAndMarked) {
  test::CPostgresServer server;
  std::string why;
  if (!server.Start(why)) GTEST_SKIP() << why;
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

}  // namespace
}  // namespace flashgate
