// SPDX-License-Identifier: Apache-2.0
#include "station/central_sync.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "station/batch_senders.h"

namespace flashgate {
namespace {

// Reads the station's unsent rows a batch at a time, in the order they were written; rows of
// runs still under way on this station are counted instead of handed out.
class CReadyBatches {
 public:
  CReadyBatches(const CHistoryStore& local, const CStation& station, std::size_t& underWay)
      : m_local(local), m_station(station), m_underWay(underWay) {}

  // The next batch of at most limit rows with a row that may go now; empty when none is left.
  // False where the read failed.
  bool Next(std::vector<CHistoryRow>& ready, std::string& error, std::size_t limit = kSyncBatchRows) {
    ready.clear();
    std::vector<CHistoryRow> rows;
    while (ready.empty()) {
      if (!m_local.QueryUnsent(m_afterId, limit, rows, error)) return false;
      m_mayHaveMore = rows.size() == limit;
      if (rows.empty()) return true;
      m_afterId = rows.back().id;
      for (CHistoryRow& row : rows) {
        if (UnderWay(row)) {
          ++m_underWay;
        } else {
          ready.push_back(std::move(row));
        }
      }
    }
    return true;
  }
  // Whether the last read stopped at its limit, so that more rows may wait.
  bool MayHaveMore() const { return m_mayHaveMore; }

 private:
  // Only a started row can be of a run still under way: an ended one is never copied to ask.
  bool UnderWay(const CHistoryRow& row) const {
    if (row.state != "started") return false;
    CHistoryRow told = row;
    DescribeUnended(told, m_station);
    return told.outcome == kOutcomeInProgress;
  }

  const CHistoryStore& m_local;
  const CStation& m_station;
  std::size_t& m_underWay;
  std::int64_t m_afterId = 0;
  bool m_mayHaveMore = false;
};

// Marks rows the server committed as sent, and counts them.
bool MarkSent(CHistoryStore& local, const std::vector<CHistoryRow>& rows, CSyncReport& report) {
  if (rows.empty()) return true;
  if (!local.MarkSent(rows, UtcText(std::chrono::system_clock::now()), report.error)) return false;
  report.sent += rows.size();
  return true;
}

// A connection for each further stream of a sync with more than a round to send, as far as the
// server has room for them; none otherwise, and the sync goes on its one as before.
std::vector<std::unique_ptr<CCentralHistory>> FurtherWriters(const CCentralHistory& central, bool longBacklog) {
  std::vector<std::unique_ptr<CCentralHistory>> further;
  while (longBacklog && further.size() + 1 < kStationStreams) {
    auto writer = std::make_unique<CCentralHistory>();
    std::string ignored;
    if (!central.OpenAnotherWriter(*writer, ignored)) break;
    further.push_back(std::move(writer));
  }
  return further;
}

}  // namespace

// Each connection is kept a batch ahead: while the server stores what each has, this process
// reads and makes the next round and marks each batch sent as it ends, and a long backlog's
// streams are stored by as many of the server's processes at once, none waiting for another's
// batch to end. Each connection is used by its own sender alone, the station's file only here; a
// batch is marked sent only once the server committed it, so a sync cut off anywhere sends again
// only what it cannot know was stored. After a failure nothing more is begun, what is under way
// ends, and what of it the server committed is marked where the file still lets it.
bool SyncToCentral(CHistoryStore& local, CCentralHistory& central, const CStation& station, CSyncReport& report) {
  const std::string identity = local.StationIdentity();
  if (identity.empty()) {
    report.error = "the station's history holds no identity";
    return false;
  }
  CReadyBatches batches(local, station, report.underWay);
  bool readAll = false;
  // The next rows that may go, each stream's as a batch of its own; false where the read failed.
  const auto readRound = [&](std::size_t limit, std::array<CBatchSenders::CBatch, kStationStreams>& round) {
    std::vector<CHistoryRow> rows;
    if (!batches.Next(rows, report.error, limit)) return false;
    readAll = rows.empty();
    for (CHistoryRow& row : rows) {
      row.stationId = identity;
      round[StreamOf(row.id)].rows.push_back(std::move(row));
    }
    for (CBatchSenders::CBatch& batch : round) batch.made = CCentralHistory::MakeBatch(batch.rows);
    return true;
  };
  std::array<CBatchSenders::CBatch, kStationStreams> round;
  if (!readRound(kSyncFirstRoundRows, round)) return false;
  const std::vector<std::unique_ptr<CCentralHistory>> further =
      FurtherWriters(central, !readAll && batches.MayHaveMore());
  std::vector<CCentralHistory*> writers{&central};
  for (const auto& writer : further) writers.push_back(writer.get());
  CBatchSenders senders(writers);
  const auto hand = [&] {
    for (int stream = 0; stream < kStationStreams; ++stream) {
      if (!round[stream].rows.empty()) senders.Hand(stream % writers.size(), std::move(round[stream]));
      round[stream] = {};
    }
  };
  if (!readAll) report.connections = writers.size();
  hand();
  bool ok = true;  // nothing failed, here or at the server
  const auto fail = [&](const std::string& error) {
    if (ok) report.error = error;
    ok = false;
    senders.DropWaiting();
  };
  for (;;) {
    if (ok && !readAll && senders.WantsMore()) {
      if (!readRound(kStationStreams * kSyncBatchRows, round)) fail(report.error);
      hand();
      continue;
    }
    if (!senders.Busy()) break;
    CBatchSenders::CEnded ended = senders.WaitForEnd();
    if (!ended.stored) {
      fail(ended.error);
      continue;
    }
    // After a failure the first error stands, and what the server committed is still marked
    // where the file lets it; else it is sent again by the next sync and stored once.
    CSyncReport marked;
    if (!MarkSent(local, ended.rows, ok ? report : marked)) {
      if (ok) fail(report.error);
    } else if (!ok) {
      report.sent += marked.sent;
    }
  }
  if (!ok) return false;
  if (!kHistoryBuilt) return true;
  CStationReservations reservations(local);
  CLinePools line(central);
  return SettleReservedValues(reservations, line, report.values, report.error);
}

bool CountWaiting(const CHistoryStore& local, const CStation& station, CWaitingRows& waiting, std::string& error) {
  CReadyBatches batches(local, station, waiting.underWay);
  std::vector<CHistoryRow> ready;
  do {
    if (!batches.Next(ready, error)) return false;
    for (const CHistoryRow& row : ready) {
      if (waiting.oldestStartedAt.empty() || row.startedAt < waiting.oldestStartedAt) waiting.oldestStartedAt = row.startedAt;
    }
    waiting.rows += ready.size();
  } while (!ready.empty());
  return true;
}

}  // namespace flashgate
