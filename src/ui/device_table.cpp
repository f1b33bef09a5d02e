// SPDX-License-Identifier: Apache-2.0
#include "ui/device_table.h"
#include "ui/shown_text.h"

#include <QHeaderView>

#include <fmt/format.h>

#include "ui/failure_advice.h"
#include "ui/window_language.h"
#include "run/outcome_table.h"
#include "station/result_fields.h"
#include "sequence/run_phase.h"

namespace flashgate {
namespace {

// Shows one row for each unit and rewrites its cells as the run reports. SetTargets must come
// first: it creates an item in every cell and one clock for each row, and the other methods write
// through these without creating them. For a unit's run, Started blanks the row and restarts its
// clock, ShowProgress works out time, percentage and speed against that clock, and Ended replaces
// the running text with the outcome or the advice from AdviceFor.
QString Seconds(double seconds) { return QString::fromStdString(fmt::format("{:.1f} s", seconds)); }

}  // namespace

CDeviceTable::CDeviceTable(QWidget* parent) : QTableWidget(0, ColumnCount, parent) {
  // The labels follow the order of EColumn, whose values are the column indexes.
  setHorizontalHeaderLabels({tr("Unit"), tr("Address"), tr("Phase"), QStringLiteral("%"), tr("KiB/s"), tr("Time"),
                             tr("Result")});
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setWordWrap(true);
  verticalHeader()->setVisible(false);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // Has to follow the call for all columns, which would otherwise set Result back to fitting its
  // contents.
  horizontalHeader()->setSectionResizeMode(Result, QHeaderView::Stretch);
  setAccessibleName(tr("Units"));
}

void CDeviceTable::SetTargets(const std::vector<CTarget>& targets) {
  // Dropping to zero rows first deletes the old items, so nothing of an earlier target list
  // survives in a row that is used again.
  setRowCount(0);
  setRowCount(static_cast<int>(targets.size()));
  m_clocks.assign(targets.size(), {});
  for (int row = 0; row < rowCount(); ++row) {
    // The table owns the items. item() returns null for a cell that was never given one, so blank
    // cells get one too.
    for (int column = 0; column < ColumnCount; ++column) setItem(row, column, new QTableWidgetItem);
    const CTarget& target = targets[static_cast<std::size_t>(row)];
    Set(row, Unit, Q(target.unit));
    Set(row, Address, Q(target.text));
  }
}

void CDeviceTable::ClearResults() {
  for (int row = 0; row < rowCount(); ++row) ClearRow(row);
}

void CDeviceTable::ClearRow(int row) {
  if (row < 0 || row >= rowCount()) return;
  for (const EColumn column : {Phase, Percent, Speed, Time, Result}) Set(row, column, QString());
  SetResultColour(row, QColor());
  item(row, Result)->setToolTip(QString());
}

void CDeviceTable::Started(int row) {
  for (const EColumn column : {Phase, Percent, Speed, Time, Result}) Set(row, column, QString());
  SetResultColour(row, QColor());
  // The empty second time point marks that no bytes have been counted yet; without this reset, a
  // second run's speed would be measured from the first run's start.
  m_clocks[static_cast<std::size_t>(row)] = {Clock::now(), {}, 0};
  Set(row, Result, tr("running"));
}

void CDeviceTable::ShowProgress(int row, const CRunProgress& progress) {
  CRowClock& clock = m_clocks[static_cast<std::size_t>(row)];
  const auto now = Clock::now();
  Set(row, Phase, Q(WindowWords().Word("Phase", PhaseName(progress.phase))));
  Set(row, Time, Seconds(std::chrono::duration<double>(now - clock.started).count()));
  // Without a byte count there is no percentage to show. The speed cell is left alone, so the last
  // figure stays.
  if (progress.unit != EProgressUnit::Bytes || progress.total == 0) {
    Set(row, Percent, QString());
    return;
  }
  // The first byte report is the baseline for the speed, so time spent in earlier phases does not
  // lower it. With 10240 bytes done at first and 215040 two seconds later, PerSecond is given 200
  // KiB and 2 s.
  if (clock.programmingBegan == Clock::time_point{}) {
    clock.programmingBegan = now;
    clock.bytesAtBegin = progress.done;
  }
  Set(row, Percent, QString::number(progress.BytesPercent()));
  const double seconds = std::chrono::duration<double>(now - clock.programmingBegan).count();
  if (const double kibPerS = PerSecond(static_cast<double>(progress.done - clock.bytesAtBegin) / 1024.0, seconds);
      kibPerS > 0) {
    Set(row, Speed, QString::fromStdString(fmt::format("{:.0f}", kibPerS)));
  }
}

void CDeviceTable::Ended(int row, const CDeviceResult& result, const CUnitPast& past) {
  const bool success = IsSuccess(result.outcome);
  // A failure names the phase it stopped in; a success has no phase left.
  if (success) {
    Set(row, Phase, tr("done"));
  } else if (!result.phases.empty()) {
    Set(row, Phase, Q(WindowWords().Word("Phase", result.phases.back().phase)));
  }
  // Any other ending keeps the percentage last shown, so a failed row still tells how far it got.
  if (success && SendsFile(result.command)) Set(row, Percent, QStringLiteral("100"));
  Set(row, Time, result.Started() ? Seconds(result.elapsedS) : QString());
  const CFailureAdvice advice = AdviceFor(result, past, WindowWords());
  QString text = QString::fromUtf8(success ? "\u2713 " : "\u2717 ");
  // Advice is empty for a success, and also for a failure whose cause is empty; both fall back to
  // the outcome's own words.
  if (advice.empty()) {
    text += Q(WindowWords().Word("Outcome", OutcomeWords(OutcomeName(result.outcome))));
  } else {
    text += QStringLiteral("%1 \u2014 %2").arg(Q(advice.cause), Q(advice.nextStep));
  }
  // A unit whose row could not be written is not done for the line, whatever it holds.
  const bool recorded = result.notRecorded.empty();
  if (!recorded) text += tr(" \u2014 not recorded in the history");
  // The unit's own values, to check against its label.
  if (!result.unitData.empty()) text += QStringLiteral(" \u00b7 ") + Q(UnitDataWords(result.unitData));
  Set(row, Result, text);
  item(row, Result)->setToolTip(text);
  // Green needs both the success and its history row; a verified unit that was not recorded has
  // the tick but is red.
  SetResultColour(row, success && recorded ? QColor(0x1e, 0x7b, 0x34) : QColor(0xb3, 0x26, 0x1e));
}

void CDeviceTable::NotProgrammed(int row, const QString& why) {
  Set(row, Phase, QString());
  Set(row, Time, QString());
  Set(row, Result, why);
  item(row, Result)->setToolTip(why);
  SetResultColour(row, QColor(0x4a, 0x55, 0x60));
}

QString CDeviceTable::Text(int row, EColumn column) const { return item(row, column)->text(); }

void CDeviceTable::Set(int row, EColumn column, const QString& text) { item(row, column)->setText(text); }

void CDeviceTable::SetResultColour(int row, const QColor& colour) {
  // An invalid colour stands for the default one. QBrush(colour) would be a solid brush even then,
  // while an empty brush removes the item's own colour.
  item(row, Result)->setForeground(colour.isValid() ? QBrush(colour) : QBrush());
}

}  // namespace flashgate
