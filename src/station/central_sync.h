// SPDX-License-Identifier: Apache-2.0
// The station's unsent rows sent to the line's history: in batches of one transaction each, in
// the order they were written within each of the station's streams (see StreamOf), each batch
// marked sent in the station's file only once the server has committed it. A send cut off after the server committed is sent again and stored
// once. A row of a run still under way on this station waits until it ends; a row of a run that
// never ended goes as it is, and its end, should it come, replaces it.
#pragma once

#include <cstddef>
#include <string>

#include "history/central_history.h"
#include "history/history_store.h"
#include "station/reserved_values.h"
#include "station/run_history.h"

namespace flashgate {

struct CSyncReport {
  std::size_t sent = 0;      // rows this sync stored (or found stored) in the line's history
  std::size_t underWay = 0;  // rows of runs still under way, which wait
  std::size_t connections = 0;  // to the server, it sent on: one for each stream of a long backlog
  CReservedSettlement values;  // values given from reservations, now settled with the line
  std::string error;         // why it stopped, where it did
};

inline constexpr std::size_t kSyncBatchRows = 2000;
// The first round of a sync is half a batch, so that the server starts on it soon; each later
// round is a batch for each stream.
inline constexpr std::size_t kSyncFirstRoundRows = kSyncBatchRows / 2;

// Sends every unsent row of local to central, and settles the values local gave from the line's
// reservations. False with report.error where a read, a send or a
// mark failed; what was sent before stays sent.
bool SyncToCentral(CHistoryStore& local, CCentralHistory& central, const CStation& station, CSyncReport& report);

struct CWaitingRows {
  std::size_t rows = 0;          // rows that wait to be sent
  std::size_t underWay = 0;      // of runs still under way, which are sent when they end
  std::string oldestStartedAt;   // of the rows that wait; empty where none does
};

// What waits in local, read only.
bool CountWaiting(const CHistoryStore& local, const CStation& station, CWaitingRows& waiting, std::string& error);

}  // namespace flashgate
