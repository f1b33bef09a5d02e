// SPDX-License-Identifier: Apache-2.0
#include "station/central_sync.h"

#include <chrono>
#include <functional>

namespace flashgate {
namespace {

// Each batch of unsent rows that may go now, in the order they were written, handed to visit
// (false stops); rows of runs still under way on this station are counted instead.
bool ForEachReadyBatch(const CHistoryStore& local, const CStation& station, std::size_t& underWay, std::string& error,
                       const std::function<bool(std::vector<CHistoryRow>& ready)>& visit) {
  std::int64_t afterId = 0;
  std::vector<CHistoryRow> rows;
  while (true) {
    if (!local.QueryUnsent(afterId, kSyncBatchRows, rows, error)) return false;
    if (rows.empty()) return true;
    afterId = rows.back().id;
    std::vector<CHistoryRow> ready;
    for (CHistoryRow& row : rows) {
      CHistoryRow told = row;
      DescribeUnended(told, station);
      if (told.outcome == kOutcomeInProgress) {
        ++underWay;
      } else {
        ready.push_back(std::move(row));
      }
    }
    if (!ready.empty() && !visit(ready)) return false;
  }
}

}  // namespace

bool SyncToCentral(CHistoryStore& local, CCentralHistory& central, const CStation& station, CSyncReport& report) {
  const std::string identity = local.StationIdentity();
  if (identity.empty()) {
    report.error = "the station's history holds no identity";
    return false;
  }
  const bool sent = ForEachReadyBatch(local, station, report.underWay, report.error, [&](std::vector<CHistoryRow>& batch) {
    for (CHistoryRow& row : batch) row.stationId = identity;
    if (!central.Send(batch, report.error)) return false;
    if (!local.MarkSent(batch, UtcText(std::chrono::system_clock::now()), report.error)) return false;
    report.sent += batch.size();
    return true;
  });
  if (!sent || !kHistoryBuilt) return sent;
  CStationReservations reservations(local);
  CLinePools line(central);
  return SettleReservedValues(reservations, line, report.values, report.error);
}

bool CountWaiting(const CHistoryStore& local, const CStation& station, CWaitingRows& waiting, std::string& error) {
  return ForEachReadyBatch(local, station, waiting.underWay, error, [&](std::vector<CHistoryRow>& ready) {
    for (const CHistoryRow& row : ready) {
      if (waiting.oldestStartedAt.empty() || row.startedAt < waiting.oldestStartedAt) {
        waiting.oldestStartedAt = row.startedAt;
      }
    }
    waiting.rows += ready.size();
    return true;
  });
}

}  // namespace flashgate
