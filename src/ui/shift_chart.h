// SPDX-License-Identifier: Apache-2.0
// The shift as a picture, beside its counts: units passed and failed in each hour (each unit in
// the hour of its latest run), and the failed units by their outcome, so that a technician sees
// at a glance that failures rose at 14:00 and that most were "no response".
#pragma once

#include <QWidget>

#include "ui/shift_tally.h"

class QChart;
class QChartView;
class QStackedBarSeries;
class QHorizontalBarSeries;

namespace flashgate {

class CShiftChart : public QWidget {
  Q_OBJECT

 public:
  // Low enough for a line PC's 600 rows beside the counts, high enough to read a bar.
  static constexpr int kHeight = 170;
  explicit CShiftChart(QWidget* parent = nullptr);
  void Show(const CShiftTally& tally);
  QStackedBarSeries* Hours() const { return m_hours; }
  QHorizontalBarSeries* Causes() const { return m_causes; }

 private:
  void ShowHours(const CShiftTally& tally);
  void ShowCauses(const CShiftTally& tally);

  QChartView* m_hourView = nullptr;
  QChartView* m_causeView = nullptr;
  QStackedBarSeries* m_hours = nullptr;
  QHorizontalBarSeries* m_causes = nullptr;
};

}  // namespace flashgate
