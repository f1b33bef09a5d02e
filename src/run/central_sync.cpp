// SPDX-License-Identifier: Apache-2.0
#include "run/central_sync.h"

#include <chrono>

namespace flashgate {

// Sends the station's unsent history rows to the central history in batches, and counts those
// still waiting. Both functions leave out rows that DescribeUnended shows in progress. A batch is
// marked locally only once it is sent, so a failure between the two steps leaves its rows to be
// sent again.
bool SyncToCentral(CHistoryStore& local, CCentralHistory& central, const CStation& station, CSyncReport& report) {
  const std::string identity = local.StationIdentity();
  if (identity.empty()) {
    report.error = "the station's history holds no identity";
    return false;
  }
  std::int64_t afterId = 0;
  std::vector<CHistoryRow> rows;
  while (true) {
    if (!local.QueryUnsent(afterId, kSyncBatchRows, rows, report.error)) return false;
    if (rows.empty()) return true;
    // Rows under way stay unsent, so without this step the same ones would be read again forever.
    afterId = rows.back().id;
    std::vector<CHistoryRow> batch;
    for (CHistoryRow& row : rows) {
      // Judged on a copy, so the row goes out as it was read, with only the station's identity
      // set.
      CHistoryRow told = row;
      DescribeUnended(told, station);
      if (told.outcome == kOutcomeInProgress) {
        ++report.underWay;
        continue;
      }
      row.stationId = identity;
      batch.push_back(std::move(row));
    }
    if (batch.empty()) continue;
    if (!central.Send(batch, report.error)) return false;
    if (!local.MarkSent(batch, UtcText(std::chrono::system_clock::now()), report.error)) return false;
    report.sent += batch.size();
  }
}

}  // namespace flashgate

namespace flashgate {

bool CountWaiting(const CHistoryStore& local, const CStation& station, CWaitingRows& waiting, std::string& error) {
  std::int64_t afterId = 0;
  std::vector<CHistoryRow> rows;
  while (true) {
    if (!local.QueryUnsent(afterId, kSyncBatchRows, rows, error)) return false;
    if (rows.empty()) return true;
    afterId = rows.back().id;
    for (CHistoryRow& row : rows) {
      DescribeUnended(row, station);
      if (row.outcome == kOutcomeInProgress) {
        ++waiting.underWay;
        continue;
      }
      ++waiting.rows;
      // Empty means no row was counted yet, so the first one sets it.
      if (waiting.oldestStartedAt.empty() || row.startedAt < waiting.oldestStartedAt) {
        waiting.oldestStartedAt = row.startedAt;
      }
    }
  }
}

}  // namespace flashgate
