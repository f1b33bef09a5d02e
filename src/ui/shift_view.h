// SPDX-License-Identifier: Apache-2.0
// The shift, beside the run: "This shift: 12 passed, 1 failed", a button that starts the count
// again, and the last units with their times and results, newest first (CShiftTally).
#pragma once

#include <QFrame>

#include "ui/shift_tally.h"
#include "ui/window_language.h"

class QLabel;
namespace flashgate {
class CShiftChart;
}
class QListWidget;
class QPushButton;

namespace flashgate {

class CShiftView : public QFrame {
  Q_OBJECT

 public:
  explicit CShiftView(QWidget* parent = nullptr);
  void Add(const CDeviceResult& result);
  const CShiftTally& Tally() const { return m_tally; }
  QLabel* Summary() const { return m_summary; }
  QListWidget* Recent() const { return m_recent; }
  QPushButton* ResetButton() const { return m_reset; }
  CShiftChart* Chart() const { return m_chart; }

 private:
  void Show();

  CShiftTally m_tally{WindowWords()};
  QLabel* m_summary = nullptr;
  QPushButton* m_reset = nullptr;
  QListWidget* m_recent = nullptr;
  CShiftChart* m_chart = nullptr;
};

}  // namespace flashgate
