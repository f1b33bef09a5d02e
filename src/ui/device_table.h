// SPDX-License-Identifier: Apache-2.0
// The units of a run, a row each: unit, address, phase, percentage, speed, time and result, with
// each failure's own cause and next step. It shows what the run driver reports and nothing
// else: a row's figures are those of its current run, or blank.
#pragma once

#include <QTableWidget>

#include "ui/failure_advice.h"
#include <chrono>
#include <vector>

#include "run/device_result.h"
#include "run/device_targets.h"
#include "sequence/run_progress.h"

namespace flashgate {

class CDeviceTable : public QTableWidget {
  Q_OBJECT

 public:
  enum EColumn { Unit, Address, Phase, Percent, Speed, Time, Result, ColumnCount };

  explicit CDeviceTable(QWidget* parent = nullptr);

  // One row for each target, in order; every figure blank.
  void SetTargets(const std::vector<CTarget>& targets);
  // Blanks the figures of every row, or of one; the rows stay.
  void ClearResults();
  void ClearRow(int row);
  void Started(int row);
  void ShowProgress(int row, const CRunProgress& progress);
  void Ended(int row, const CDeviceResult& result, const CUnitPast& past = {});
  // A unit the operator chose not to program: neither passed nor failed, and nothing was sent.
  void NotProgrammed(int row, const QString& why);
  QString Text(int row, EColumn column) const;

 private:
  void Set(int row, EColumn column, const QString& text);
  void SetResultColour(int row, const QColor& colour);

  using Clock = std::chrono::steady_clock;
  struct CRowClock {
    Clock::time_point started{};
    Clock::time_point programmingBegan{};
    std::uint64_t bytesAtBegin = 0;
  };
  std::vector<CRowClock> m_clocks;
};

}  // namespace flashgate
