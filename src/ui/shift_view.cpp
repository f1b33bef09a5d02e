// SPDX-License-Identifier: Apache-2.0
#include "ui/shift_view.h"
#include "ui/shift_chart.h"
#include "ui/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace flashgate {

// Every widget must exist before the closing call of Show, which writes to the label, the list and
// the chart. They are children of this frame, which deletes them.
CShiftView::CShiftView(QWidget* parent) : QFrame(parent) {
  setAccessibleName(tr("Shift"));
  setFrameShape(QFrame::StyledPanel);
  m_summary = new QLabel(this);
  m_reset = new QPushButton(tr("Ne&w shift"), this);
  // In a dialog, Enter can press an auto-default button; without this, such a key could clear the
  // counts.
  m_reset->setAutoDefault(false);
  m_reset->setToolTip(tr("Start the counts and the list of recent units again"));
  m_recent = new QListWidget(this);
  m_recent->setAccessibleName(tr("Recent units"));
  m_recent->setFocusPolicy(Qt::NoFocus);  // a scanner's keys never land here
  m_chart = new CShiftChart(this);
  m_recent->setMaximumHeight(CShiftChart::kHeight);
  auto* top = new QHBoxLayout;
  top->addWidget(m_summary, 1);
  top->addWidget(m_reset);
  // The last runs beside the picture of the shift, which needs the wider half.
  auto* below = new QHBoxLayout;
  // Stretch factors: the list gets about two fifths of the width and the chart three.
  below->addWidget(m_recent, 2);
  below->addWidget(m_chart, 3);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(top);
  layout->addLayout(below);
  connect(m_reset, &QPushButton::clicked, this, [this] {
    m_tally.Reset();
    Show();
  });
  Show();
}

// Redraws even where the tally does not count the result; the view then shows the same as before.
void CShiftView::Add(const CDeviceResult& result) {
  m_tally.Add(result);
  Show();
}

// Rebuilds the view from the tally each time instead of patching it, so Add and the reset button
// share one path and the list cannot drift from the counts.
void CShiftView::Show() {
  m_summary->setText(Q(m_tally.Summary()));
  m_recent->clear();
  for (const CShiftTally::CEntry& entry : m_tally.Recent()) {
    auto* item = new QListWidgetItem(QString::fromUtf8(entry.passed ? "\u2713 " : "\u2717 ") + Q(entry.text));
    item->setForeground(entry.passed ? QColor(0x1e, 0x7b, 0x34) : QColor(0xb3, 0x26, 0x1e));
    // The list takes ownership of the item here, and clear deletes it on the next Show.
    m_recent->addItem(item);
  }
  m_recent->setVisible(m_recent->count() > 0);
  m_chart->Show(m_tally);
  m_chart->setVisible(m_tally.Passed() + m_tally.Failed() + m_tally.Stopped() > 0);
}

}  // namespace flashgate
