// SPDX-License-Identifier: Apache-2.0
// The units the window shows, a row each, in one index space: the row's target, the result of
// its last run and its progress while it runs. A run covers some of the rows (every one, or only
// those that did not succeed); its devices are numbered in the run's own order, and the table
// maps each back to its row, so a result always lands on the unit it is for. Nothing here knows
// of Qt: the window's table and tile only show it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "run/device_result.h"
#include "run/device_targets.h"
#include "sequence/run_progress.h"

namespace flashgate {

class CUnitTable {
 public:
  struct CRow {
    CTarget target;
    std::optional<CDeviceResult> result;  // of its last run; none before one, or since a change
    CRunProgress progress;                // while its run goes on
    bool running = false;
  };
  // How the rows stand, for the tile: results known, how many succeeded, who failed.
  struct CTally {
    std::size_t known = 0;
    std::size_t succeeded = 0;
    std::vector<std::size_t> failed;  // rows
  };
  // How the run under way stands: its devices, ended, running, and the share of its work done.
  struct CRunCounts {
    std::size_t devices = 0;
    std::size_t ended = 0;
    std::size_t running = 0;
    double done = 0.0;
  };

  // The rows anew, every figure blank: a list of units, or the one unit entered.
  void SetTargets(std::vector<CTarget> targets);
  // Every result and figure forgotten; the rows stay.
  void ClearResults();
  const std::vector<CRow>& Rows() const { return m_rows; }
  std::size_t Size() const { return m_rows.size(); }
  const CRow& Row(std::size_t row) const { return m_rows.at(row); }

  // The rows a run covers: every one, or (Retry) those whose last run did not succeed.
  std::vector<std::size_t> AllRows() const;
  std::vector<std::size_t> FailedRows() const;
  // A run of these rows begins: their results and figures are forgotten (the others keep
  // theirs). Returns the run's targets; device i of the run is row rows[i].
  std::vector<CTarget> BeginRun(std::vector<std::size_t> rows);
  std::size_t RowOf(std::size_t device) const { return m_runRows.at(device); }
  std::size_t RunSize() const { return m_runRows.size(); }

  // What the run driver reports, by the run's device numbers.
  void Started(std::size_t device);
  void Progressed(std::size_t device, const CRunProgress& progress);
  void Ended(const CDeviceResult& result);

  CTally Tally() const;
  CRunCounts RunCounts() const;

 private:
  std::vector<CRow> m_rows;
  std::vector<std::size_t> m_runRows;  // device of the run -> row
};

}  // namespace flashgate
