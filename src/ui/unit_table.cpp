// SPDX-License-Identifier: Apache-2.0
#include "ui/unit_table.h"

namespace flashgate {

// The run's row list is cleared along with the rows, since its indices refer to the old table.
void CUnitTable::SetTargets(std::vector<CTarget> targets) {
  m_rows.clear();
  m_runRows.clear();
  for (CTarget& target : targets) m_rows.push_back({std::move(target), std::nullopt, {}, false});
}

// Targets and the run's row list stay; only what the runs left behind is cleared.
void CUnitTable::ClearResults() {
  for (CRow& row : m_rows) {
    row.result.reset();
    row.progress = {};
    row.running = false;
  }
}

std::vector<std::size_t> CUnitTable::AllRows() const {
  std::vector<std::size_t> rows(m_rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  return rows;
}

std::vector<std::size_t> CUnitTable::FailedRows() const {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    // A row without a result has not failed: it is still waiting, running or was never run.
    if (m_rows[i].result && !IsSuccess(m_rows[i].result->outcome)) rows.push_back(i);
  }
  return rows;
}

// The targets come back in the order of the rows given: for rows 4 and 7, target 1 is row 7. Rows
// outside the run keep their earlier results, and an index past the table throws.
std::vector<CTarget> CUnitTable::BeginRun(std::vector<std::size_t> rows) {
  m_runRows = std::move(rows);
  std::vector<CTarget> targets;
  for (const std::size_t row : m_runRows) {
    CRow& unit = m_rows.at(row);
    unit.result.reset();
    unit.progress = {};
    unit.running = false;
    targets.push_back(unit.target);
  }
  return targets;
}

void CUnitTable::Started(std::size_t device) {
  CRow& row = m_rows.at(RowOf(device));
  row.running = true;
  row.progress = {};
}

void CUnitTable::Progressed(std::size_t device, const CRunProgress& progress) {
  // Each report replaces the last one whole; nothing is added up here.
  m_rows.at(RowOf(device)).progress = progress;
}

void CUnitTable::Ended(const CDeviceResult& result) {
  CRow& row = m_rows.at(RowOf(result.index));
  row.running = false;
  row.result = result;
}

// Covers the whole table, including results from earlier runs of rows the latest run left out. The
// failed list holds row indices, in table order.
CUnitTable::CTally CUnitTable::Tally() const {
  CTally tally;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (!m_rows[i].result) continue;
    ++tally.known;
    if (IsSuccess(m_rows[i].result->outcome)) {
      ++tally.succeeded;
    } else {
      tally.failed.push_back(i);
    }
  }
  return tally;
}

// Covers the latest run only. An ended unit adds 1 to done whether it passed or failed, a running
// one its byte fraction, a waiting one nothing: of four units, two ended and one at 0.5 give 2.5.
CUnitTable::CRunCounts CUnitTable::RunCounts() const {
  CRunCounts counts;
  counts.devices = m_runRows.size();
  for (const std::size_t row : m_runRows) {
    const CRow& unit = m_rows.at(row);
    if (unit.result) {
      ++counts.ended;
      counts.done += 1.0;
    } else if (unit.running) {
      ++counts.running;
      counts.done += unit.progress.BytesFraction();
    }
  }
  return counts;
}

}  // namespace flashgate
