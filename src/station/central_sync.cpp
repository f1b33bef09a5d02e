// SPDX-License-Identifier: Apache-2.0
#include "station/central_sync.h"

#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace flashgate {
namespace {

// Reads the station's unsent rows a batch at a time, in the order they were written; rows of
// runs still under way on this station are counted instead of handed out.
class CReadyBatches {
 public:
  CReadyBatches(const CHistoryStore& local, const CStation& station, std::size_t& underWay)
      : m_local(local), m_station(station), m_underWay(underWay) {}

  // The next batch with a row that may go now; empty when none is left. False where the read failed.
  bool Next(std::vector<CHistoryRow>& ready, std::string& error) {
    ready.clear();
    std::vector<CHistoryRow> rows;
    while (ready.empty()) {
      if (!m_local.QueryUnsent(m_afterId, kSyncBatchRows, rows, error)) return false;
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
};

// Marks rows the server committed as sent, and counts them.
bool MarkSent(CHistoryStore& local, const std::vector<CHistoryRow>& rows, CSyncReport& report) {
  if (rows.empty()) return true;
  if (!local.MarkSent(rows, UtcText(std::chrono::system_clock::now()), report.error)) return false;
  report.sent += rows.size();
  return true;
}

}  // namespace

// The server stores one batch while this process marks the one before sent and reads and makes
// the next: a long backlog costs about the server's own time. The line's connection is used only
// by the send under way, the station's file only here; a batch is marked sent only once the
// server committed it, so a sync cut off anywhere sends again only what it cannot know was stored.
bool SyncToCentral(CHistoryStore& local, CCentralHistory& central, const CStation& station, CSyncReport& report) {
  const std::string identity = local.StationIdentity();
  if (identity.empty()) {
    report.error = "the station's history holds no identity";
    return false;
  }
  CReadyBatches batches(local, station, report.underWay);
  const auto readNext = [&](std::vector<CHistoryRow>& rows, CCentralHistory::CBatch& made) {
    if (!batches.Next(rows, report.error)) return false;
    for (CHistoryRow& row : rows) row.stationId = identity;
    made = CCentralHistory::MakeBatch(rows);
    return true;
  };
  std::vector<CHistoryRow> sending;
  CCentralHistory::CBatch batch;
  if (!readNext(sending, batch)) return false;
  std::vector<CHistoryRow> sent;
  bool ok = true;
  while (ok && !sending.empty()) {
    std::string sendError;
    // Where no thread can be had, the send runs at get(), after the local work, as it always did.
    std::future<bool> stored =
        std::async(std::launch::async | std::launch::deferred, [&] { return central.Send(batch, sendError); });
    std::vector<CHistoryRow> next;
    CCentralHistory::CBatch nextBatch;
    ok = MarkSent(local, sent, report) && readNext(next, nextBatch);
    if (!stored.get()) {
      if (ok || report.error.empty()) report.error = sendError;
      return false;
    }
    sent = std::move(sending);
    sending = std::move(next);
    batch = std::move(nextBatch);
  }
  if (!ok) {
    // The station's file failed after the server committed the batch: it is marked if the file
    // still lets it, else sent again by the next sync and stored once. The first error stands.
    CSyncReport marked;
    if (MarkSent(local, sent, marked)) report.sent += marked.sent;
    return false;
  }
  if (!MarkSent(local, sent, report)) return false;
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
