// SPDX-License-Identifier: Apache-2.0
// Test: threads
// Test: needs the line's history (PostgreSQL)
#include "station/central_sender.h"

#include <gtest/gtest.h>

#include "history/history_store.h"
#include "postgres_server.h"
#include "station/central_sync.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

void AddRow(const std::string& path, const std::string& unit) {
  CHistoryStore local;
  std::string error;
  ASSERT_TRUE(local.Open(path, error)) << error;
  CHistoryRow row;
  row.state = "ended";
  row.startedAt = UtcText(std::chrono::system_clock::now());
  row.command = "program";
  row.device = "127.0.0.5";
  row.unit = unit;
  row.outcome = "verified";
  row.fileSha256 = "ab";
  ASSERT_TRUE(local.Insert(row, error)) << error;
}

// With the server down the rows wait and the sender says how many; once it is back, a sender
// sends them all, and what it finishes with is every row sent.
TEST(CentralSender, RowsWaitWhileTheServerIsDownAndGoWhenItIsBack) {
  test::CPostgresServer server;
  std::string why;
  if (!server.Start(why)) GTEST_SKIP() << why;
  test::CTempDir dir;
  const std::string path = (dir.Path() / "history.sqlite").string();
  server.Stop();
  {
    CCentralSender sender(path, server.Address());
    AddRow(path, "SN-1");
    sender.Wake();
    AddRow(path, "SN-2");
    sender.Wake();
    const CCentralSender::CLeft left = sender.Finish(60s);
    EXPECT_EQ(left.unsent, 2u);
    EXPECT_NE(left.text.find("2 rows wait"), std::string::npos) << left.text;
    EXPECT_NE(left.text.find("history sync"), std::string::npos) << left.text;
  }
  ASSERT_TRUE(server.StartAgain(why)) << why;
  {
    CCentralSender sender(path, server.Address());
    AddRow(path, "SN-3");
    sender.Wake();
    const CCentralSender::CLeft left = sender.Finish(60s);
    EXPECT_EQ(left.unsent, 0u);
    EXPECT_EQ(left.text, "");
  }
  EXPECT_EQ(server.Sql("SELECT string_agg(unit, ',' ORDER BY local_id) FROM runs"), std::vector<std::string>{"SN-1,SN-2,SN-3"});
  CHistoryStore local;
  std::string error;
  ASSERT_TRUE(local.OpenForReading(path, error)) << error;
  CWaitingRows waiting;
  ASSERT_TRUE(CountWaiting(local, CStation::ThisOne(), waiting, error)) << error;
  EXPECT_EQ(waiting.rows, 0u);
}

}  // namespace
}  // namespace flashgate
