// SPDX-License-Identifier: Apache-2.0
// Test: needs the line's history (PostgreSQL)
// Test: threads
#include "station/batch_senders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "history/central_connection.h"
#include "postgres_server.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

CBatchSenders::CBatch Batch(std::int64_t firstId, int count) {
  CBatchSenders::CBatch batch;
  for (std::int64_t id = firstId; id < firstId + count; ++id) {
    CHistoryRow row;
    row.id = id;
    row.stationId = "s";
    row.state = "ended";
    row.startedAt = "2026-12-17T03:04:05.678Z";
    row.command = "program";
    row.device = "127.0.0.5";
    row.unit = fmt::format("SN-{}", id);
    row.outcome = "verified";
    row.exitCode = 0;
    row.fileSha256 = "ab";
    batch.rows.push_back(row);
  }
  batch.made = CCentralHistory::MakeBatch(batch.rows);
  return batch;
}

// Each connection sends its batches in the order handed, none waiting for another's: with the
// first stream's lock held elsewhere, the second connection's batch ends while the first's waits;
// a batch handed behind the waiting one and dropped is never sent, and the waiting one, once the
// lock is let go, ends stored. Each end is heard once.
TEST(BatchSenders, EachConnectionGoesOnItsOwnAndDroppedBatchesAreNeverSent) {
  START_POSTGRES(server);
  CCentralHistory first;
  CCentralHistory second;
  CCentralHistory holder;
  std::string error;
  ASSERT_TRUE(first.OpenForWriting(server.Address(), error)) << error;
  ASSERT_TRUE(first.OpenAnotherWriter(second, error)) << error;
  ASSERT_TRUE(holder.OpenForWriting(server.Address(), error)) << error;
  const std::string held = fmt::format("{}", StreamLockKey("s", StreamOf(1)));
  ASSERT_TRUE(holder.Connection()->Execute(("SELECT pg_advisory_lock(" + held + ")").c_str(), error)) << error;
  ASSERT_NE(StreamOf(1), StreamOf(1030));

  CBatchSenders senders({&first, &second});
  senders.Hand(0, Batch(1, 3));
  senders.Hand(0, Batch(4, 3));
  senders.Hand(1, Batch(1030, 2));
  const CBatchSenders::CEnded other = senders.WaitForEnd();
  EXPECT_TRUE(other.stored) << other.error;
  ASSERT_EQ(other.rows.size(), 2u);
  EXPECT_EQ(other.rows.front().id, 1030);

  const auto until = std::chrono::steady_clock::now() + 60s;
  while (server.Sql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") !=
             std::vector<std::string>{"1"} &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first connection's batch waits for the lock";
  senders.DropWaiting();
  ASSERT_TRUE(holder.Connection()->Execute(("SELECT pg_advisory_unlock(" + held + ")").c_str(), error)) << error;
  const CBatchSenders::CEnded waited = senders.WaitForEnd();
  EXPECT_TRUE(waited.stored) << waited.error;
  ASSERT_EQ(waited.rows.size(), 3u);
  EXPECT_EQ(waited.rows.front().id, 1);
  EXPECT_FALSE(senders.Busy());
  EXPECT_EQ(server.Sql("SELECT string_agg(local_id::text, ' ' ORDER BY local_id) FROM runs"),
            std::vector<std::string>{"1 2 3 1030 1031"});
}

}  // namespace
}  // namespace flashgate
