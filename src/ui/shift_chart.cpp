// SPDX-License-Identifier: Apache-2.0
#include "ui/shift_chart.h"

#include <algorithm>

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QStackedBarSeries>
#include <QValueAxis>

#include "ui/shown_text.h"
#include "ui/window_language.h"

namespace flashgate {
namespace {

// The same green and red as the result tile's frames, so a colour means the same in both places; a
// change here needs one there.
const QColor kPassed(0x1e, 0x7b, 0x34);
const QColor kFailed(0xb3, 0x26, 0x1e);

// The view takes ownership of the chart, and parent owns the view. Equal minimum and maximum
// heights fix the height, leaving only the width to the layout.
QChartView* NewView(QWidget* parent, const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->setBackgroundRoundness(0);
  chart->legend()->setAlignment(Qt::AlignBottom);
  auto* view = new QChartView(chart, parent);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(CShiftChart::kHeight);
  view->setMaximumHeight(CShiftChart::kHeight);
  view->setFocusPolicy(Qt::NoFocus);  // a scanner's keys never land here
  return view;
}

// A count axis in whole units, from 0.
QValueAxis* CountAxis(std::size_t largest) {
  auto* axis = new QValueAxis;
  // With nothing counted the axis still runs from 0 to 1, since a range of 0 to 0 would have no
  // length.
  axis->setRange(0, static_cast<double>(std::max<std::size_t>(largest, 1)));
  // One tick more than the number of steps, with at most four steps: a largest count of 3 gives
  // ticks at 0, 1, 2 and 3, and 8 gives 0, 2, 4, 6 and 8.
  axis->setTickCount(static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(largest, 1), 4)) + 1);
  axis->setLabelFormat(QStringLiteral("%d"));
  return axis;
}

// The chart deletes the series it removes, but removeAxis hands the axis back to the caller, hence
// the delete. A kept pointer to an old series dangles from here until the caller stores the new
// one.
void Clear(QChart* chart) {
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
}

}  // namespace

CShiftChart::CShiftChart(QWidget* parent) : QWidget(parent) {
  setAccessibleName(tr("Shift chart"));
  m_hourView = NewView(this, tr("Units per hour"));
  m_causeView = NewView(this, tr("Failures by cause"));
  // One bar set needs no legend: the title already says what the bars count.
  m_causeView->chart()->legend()->hide();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_hourView, 1);
  layout->addWidget(m_causeView, 1);
}

void CShiftChart::Show(const CShiftTally& tally) {
  ShowHours(tally);
  ShowCauses(tally);
}

void CShiftChart::ShowHours(const CShiftTally& tally) {
  QChart* chart = m_hourView->chart();
  // Each showing rebuilds the chart from the tally, so nothing of an earlier one remains.
  Clear(chart);
  auto* passed = new QBarSet(tr("passed"));
  auto* failed = new QBarSet(tr("failed"));
  passed->setColor(kPassed);
  failed->setColor(kFailed);
  QStringList hours;
  std::size_t largest = 0;
  // Labels and both sets grow together, because a bar finds its category by position alone.
  for (const CShiftTally::CHourCount& hour : tally.ByHour()) {
    hours << QDateTime::fromSecsSinceEpoch(hour.hourStart).toString(QStringLiteral("HH:00"));
    *passed << static_cast<double>(hour.passed);
    *failed << static_cast<double>(hour.failed);
    // The bars are stacked, so the axis must reach the sum: 12 passed and 3 failed need 15.
    largest = std::max(largest, hour.passed + hour.failed);
  }
  m_hours = new QStackedBarSeries;
  m_hours->append(passed);
  m_hours->append(failed);
  chart->addSeries(m_hours);
  auto* axis = new QBarCategoryAxis;
  axis->append(hours.isEmpty() ? QStringList{tr("no unit yet")} : hours);
  chart->addAxis(axis, Qt::AlignBottom);
  // An axis can be attached only once the chart holds both it and the series, so the adding comes
  // first.
  m_hours->attachAxis(axis);
  QValueAxis* counts = CountAxis(largest);
  chart->addAxis(counts, Qt::AlignLeft);
  m_hours->attachAxis(counts);
}

void CShiftChart::ShowCauses(const CShiftTally& tally) {
  QChart* chart = m_causeView->chart();
  Clear(chart);
  auto* failed = new QBarSet(tr("failed units"));
  failed->setColor(kFailed);
  QStringList causes;
  std::size_t largest = 0;
  // The most frequent at the top: a horizontal series draws its first category at the bottom.
  const std::vector<CShiftTally::CCauseCount> counted = tally.FailuresByCause();
  // Relies on the tally listing the most frequent cause first: counts of 5 and 2 are added as 2,
  // then 5, which puts the 5 on top.
  for (auto cause = counted.rbegin(); cause != counted.rend(); ++cause) {
    causes << Q(WindowWords().Word("Outcome", cause->outcome));
    *failed << static_cast<double>(cause->units);
    // One bar per cause, so the largest single count sets the axis, not a sum.
    largest = std::max(largest, cause->units);
  }
  m_causes = new QHorizontalBarSeries;
  m_causes->append(failed);
  chart->addSeries(m_causes);
  auto* axis = new QBarCategoryAxis;
  axis->append(causes.isEmpty() ? QStringList{tr("no failure")} : causes);
  axis->setTruncateLabels(false);  // "no response" read whole, not "no res..."
  chart->addAxis(axis, Qt::AlignLeft);
  m_causes->attachAxis(axis);
  QValueAxis* counts = CountAxis(largest);
  chart->addAxis(counts, Qt::AlignBottom);
  m_causes->attachAxis(counts);
}

}  // namespace flashgate
