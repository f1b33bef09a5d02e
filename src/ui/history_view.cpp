// SPDX-License-Identifier: Apache-2.0
#include "ui/history_view.h"
#include "ui/shown_text.h"

#include <QComboBox>
#include <QtConcurrent/QtConcurrentRun>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "history/central_history.h"
#include "history/history_csv.h"
#include "history/history_store.h"
#include "run/outcome_table.h"
#include "station/result_fields.h"
#include "station/run_history.h"
#include "ui/shift_chart.h"
#include "ui/shift_tally.h"
#include "ui/window_language.h"

namespace flashgate {
namespace {


constexpr int kColumns = 9;
constexpr int kReasonColumn = 6;
// The outcome filter's first entries; the outcomes one by one follow.
constexpr int kPassed = 1;
constexpr int kFailed = 2;
constexpr std::pair<const char*, int> kPeriods[] = {{QT_TRANSLATE_NOOP("flashgate::CHistoryView", "Any time"), 0},
                                                    {QT_TRANSLATE_NOOP("flashgate::CHistoryView", "Today"), 1},
                                                    {QT_TRANSLATE_NOOP("flashgate::CHistoryView", "The last 7 days"), 7},
                                                    {QT_TRANSLATE_NOOP("flashgate::CHistoryView", "The last 30 days"), 30}};

// A name absent from the outcome table gives false, so Filter counts it among the failed.
bool IsSuccessName(const std::string& name) {
  for (const COutcomeRow& row : AllOutcomes()) {
    if (name == row.name) return row.success;
  }
  return false;
}

}  // namespace

CHistoryView::CHistoryView(std::string path, QWidget* parent, std::string centralAddress)
    : QDialog(parent),
      m_path(std::move(path)),
      m_centralAddress(std::move(centralAddress)),
      m_shiftBegan(QDateTime(QDate::currentDate(), QTime(0, 0)).toSecsSinceEpoch()) {
  setWindowTitle(tr("History \u2014 Flashgate"));
  m_chooseSave = [](QWidget* owner, const QString& suggested) {
    return QFileDialog::getSaveFileName(owner, tr("Export history"), suggested, tr("CSV (*.csv);;All files (*)"));
  };
  m_unit = new QLineEdit(this);
  m_unit->setPlaceholderText(tr("all units (a part of a serial will do)"));
  m_unit->setClearButtonEnabled(true);
  auto* unitLabel = new QLabel(tr("&Unit"), this);
  unitLabel->setBuddy(m_unit);
  m_outcome = new QComboBox(this);
  m_outcome->addItem(tr("All outcomes"));
  m_outcome->addItem(tr("Passed"));
  m_outcome->addItem(tr("Failed"));
  for (const std::string& name : HistoryOutcomeNames()) {
    m_outcome->addItem(Q(WindowWords().Word("Outcome", OutcomeWords(name))), Q(name));
  }
  auto* outcomeLabel = new QLabel(tr("&Outcome"), this);
  outcomeLabel->setBuddy(m_outcome);
  m_since = new QComboBox(this);
  for (const auto& [text, days] : kPeriods) m_since->addItem(tr(text), days);
  auto* sinceLabel = new QLabel(tr("&When"), this);
  sinceLabel->setBuddy(m_since);
  m_source = new QComboBox(this);
  m_source->addItem(tr("This station"));
  m_source->addItem(tr("Whole line"));
  m_source->setVisible(!m_centralAddress.empty());
  m_export = new QPushButton(tr("&Export CSV\u2026"), this);
  m_export->setAutoDefault(false);
  m_table = new QTableWidget(0, kColumns, this);
  m_table->setHorizontalHeaderLabels({tr("Time"), tr("Unit"), tr("Device"), tr("File"), QStringLiteral("CRC"), tr("Outcome"),
                                      tr("Reason"), tr("Duration"), tr("Unit data")});
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->verticalHeader()->setVisible(false);
  m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_table->horizontalHeader()->setSectionResizeMode(kReasonColumn, QHeaderView::Stretch);
  m_status = new QLabel(this);
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_lineChartTitle = new QLabel(this);
  m_lineChart = new CShiftChart(this);
  m_lineChart->setFixedHeight(CShiftChart::kHeight);
  m_lineChartTitle->hide();
  m_lineChart->hide();
  // Export beside Close, where a narrow screen keeps both in view; the filters above shrink.
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
  close->addButton(m_export, QDialogButtonBox::ActionRole);
  for (QComboBox* filter : {m_outcome, m_since, m_source}) {
    filter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    filter->setMinimumContentsLength(10);
  }

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(unitLabel);
  filterRow->addWidget(m_unit, 1);
  filterRow->addWidget(outcomeLabel);
  filterRow->addWidget(m_outcome);
  filterRow->addWidget(sinceLabel);
  filterRow->addWidget(m_since);
  filterRow->addWidget(m_source);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filterRow);
  layout->addWidget(m_lineChartTitle);
  layout->addWidget(m_lineChart);
  layout->addWidget(m_table, 1);
  layout->addWidget(m_status);
  layout->addWidget(close);
  FitScreen(parent);

  connect(m_unit, &QLineEdit::textChanged, this, &CHistoryView::Refresh);
  connect(m_outcome, &QComboBox::currentIndexChanged, this, &CHistoryView::Refresh);
  connect(m_since, &QComboBox::currentIndexChanged, this, &CHistoryView::Refresh);
  connect(m_source, &QComboBox::currentIndexChanged, this, &CHistoryView::Refresh);
  connect(m_export, &QPushButton::clicked, this, &CHistoryView::OnExport);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  Refresh();
}

// Turns the widgets' present state into query bounds. "All outcomes" leaves the outcome list
// empty, and "Any time" leaves the since bound unset.
CHistoryFilter CHistoryView::Filter() const {
  CHistoryFilter filter;
  filter.unitPart = m_unit->text().trimmed().toStdString();
  filter.limit = kHistoryViewRows;
  const int choice = m_outcome->currentIndex();
  for (const std::string& name : HistoryOutcomeNames()) {
    const bool passed = IsSuccessName(name);
    // "Passed" and "Failed" are spelled out as lists of names, so every known outcome falls under
    // exactly one of the two.
    if ((choice == kPassed && passed) || (choice == kFailed && !passed)) filter.outcomes.push_back(name);
  }
  if (choice > kFailed) filter.outcomes.push_back(m_outcome->currentData().toString().toStdString());
  // A day begins at local midnight; the rows keep UTC, so the bound is given in UTC.
  if (const int days = m_since->currentData().toInt(); days > 0) {
    // Today is one of the days, hence 1 - days: for 7 days on the 10th, adding -6 gives midnight
    // on the 4th, and the 4th to the 10th make seven.
    const QDateTime since(QDate::currentDate().addDays(1 - days), QTime(0, 0));
    filter.since = since.toUTC().toString(Qt::ISODateWithMs).toStdString();
  }
  return filter;
}

void CHistoryView::Refresh() {
  AskForTheLinesShift();
  ++m_rowsAsked;
  m_rows.clear();
  m_table->setRowCount(0);
  if (m_source->currentIndex() == 1) return AskForTheLinesRows();
  std::string error;
  CHistoryStore store;
  if (!store.OpenForReading(m_path, error) || !store.Query(Filter(), m_rows, error)) return ShowNoRows(error);
  ShowRows();
}

// The line's rows are asked on a thread of their own, within the line's bounds (a few seconds
// where the server does not answer), while the view says it is asking; an answer to an earlier
// question (the filters changed meanwhile) is dropped.
void CHistoryView::AskForTheLinesRows() {
  m_status->setText(tr("Asking the line\u2019s history\u2026"));
  m_export->setEnabled(false);
  AskTheLine(Filter(), m_rowsAsked, [this](std::vector<CHistoryRow> rows, const std::string& error) {
    if (!error.empty()) return ShowNoRows("the line's history: " + error);
    m_rows = std::move(rows);
    ShowRows();
  });
}

void CHistoryView::AskTheLine(const CHistoryFilter& filter, const std::uint64_t& asked, FAnswer shown) {
  using CAnswer = std::pair<std::vector<CHistoryRow>, std::string>;
  auto* answer = new QFutureWatcher<CAnswer>(this);
  connect(answer, &QFutureWatcher<CAnswer>::finished, this,
          [answer, &asked, question = asked, shown = std::move(shown)] {
            answer->deleteLater();
            if (question != asked) return;
            CAnswer rows = answer->result();
            shown(std::move(rows.first), rows.second);
          });
  answer->setFuture(QtConcurrent::run([address = m_centralAddress, filter] {
    CAnswer rows;
    CCentralHistory central;
    if (!central.OpenForReading(address, rows.second) || !central.Query(filter, rows.first, rows.second)) rows.first.clear();
    return rows;
  }));
}

void CHistoryView::ShowNoRows(const std::string& error) {
  m_rows.clear();
  // A history not yet made is no error here: it holds no runs.
  const bool none = m_source->currentIndex() != 1 && !QFileInfo::exists(Q(m_path));
  m_status->setText(none ? tr("No runs to show: %1: no run history there yet").arg(Q(m_path))
                         : tr("No runs to show: %1").arg(Q(error)));
  m_export->setEnabled(false);
}

void CHistoryView::ShowRows() {
  const CStation station = CStation::ThisOne();
  for (CHistoryRow& run : m_rows) DescribeUnended(run, station);
  // Newest first by the time each run began: the rows of one batch are numbered as their units
  // were admitted, not as they began.
  std::stable_sort(m_rows.begin(), m_rows.end(),
                   [](const CHistoryRow& a, const CHistoryRow& b) { return a.startedAt > b.startedAt; });
  m_table->setRowCount(static_cast<int>(m_rows.size()));
  for (int row = 0; row < m_table->rowCount(); ++row) ShowRow(row, m_rows[static_cast<std::size_t>(row)]);
  const QString shown = m_rows.size() == 1 ? tr("1 run shown, newest first") : tr("%1 runs shown, newest first").arg(m_rows.size());
  const QString latest = m_rows.size() == kHistoryViewRows ? tr(" (the latest %1)").arg(kHistoryViewRows) : QString();
  const QString where = m_source->currentIndex() == 1 ? tr("every station of the line") : Q(m_path);
  m_status->setText(tr("%1%2; %3").arg(shown, latest, where));
  m_export->setEnabled(!m_rows.empty());
}

void CHistoryView::ShowRow(int row, const CHistoryRow& run) {
  const QDateTime began = QDateTime::fromString(Q(run.startedAt), Qt::ISODateWithMs);
  const QString time = began.isValid() ? began.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : Q(run.startedAt);
  // The whole line's rows name their station: one address at two stations is two units.
  const QString device = m_source->currentIndex() == 1 ? tr("%1 at %2").arg(Q(run.device), Q(StationShown(run))) : Q(run.device);
  const QString cells[] = {time, Q(run.unit), device, Q(run.file), Q(run.crc), Q(WindowWords().Word("Outcome", OutcomeWords(run.outcome))),
                           Q(run.reason), Q(fmt::format("{:.1f} s", run.elapsedS)),
                           run.unitData.empty() ? QString() : Q(UnitDataWords(run.unitData))};
  for (int column = 0; column < kColumns; ++column) m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
  m_table->item(row, 0)->setToolTip(Q(run.startedAt));  // as the history keeps it, in UTC
  m_table->item(row, kReasonColumn)->setToolTip(Q(run.reason));
}

// The whole line's shift, from the rows of every station since the shift began: asked on a
// thread of its own, as the line's server may take its bound to answer, while the window stays
// the operator's.
void CHistoryView::AskForTheLinesShift() {
  ++m_lineAsked;
  const bool line = m_source->currentIndex() == 1;
  m_lineChartTitle->setVisible(line);
  m_lineChart->setVisible(false);
  if (!line) return;
  const QDateTime began = QDateTime::fromSecsSinceEpoch(m_shiftBegan);
  m_lineChartTitle->setText(tr("The whole line this shift, since %1: asking the line\u2019s history\u2026")
                                .arg(began.toString(QStringLiteral("HH:mm"))));
  CHistoryFilter filter;
  filter.since = began.toUTC().toString(Qt::ISODateWithMs).toStdString();
  AskTheLine(filter, m_lineAsked, [this](std::vector<CHistoryRow> rows, const std::string& error) {
    ShowTheLinesShift(rows, error);
  });
}

void CHistoryView::ShowTheLinesShift(const std::vector<CHistoryRow>& rows, const std::string& error) {
  const QString since = QDateTime::fromSecsSinceEpoch(m_shiftBegan).toString(QStringLiteral("HH:mm"));
  if (!error.empty()) {
    m_lineChartTitle->setText(tr("The whole line this shift, since %1: not shown: %2").arg(since, Q(error)));
    return;
  }
  CShiftTally line(WindowWords());
  for (const CHistoryRow& row : rows) {
    line.Add(row, QDateTime::fromString(Q(row.startedAt), Qt::ISODateWithMs).toSecsSinceEpoch());
  }
  m_lineChartTitle->setText(tr("The whole line this shift, since %1: %2 passed, %3 failed, %4 stopped")
                                .arg(since)
                                .arg(line.Passed())
                                .arg(line.Failed())
                                .arg(line.Stopped()));
  m_lineChart->Show(line);
  m_lineChart->show();
}

bool CHistoryView::ExportCsv(const QString& path) {
  std::vector<CHistoryRow> oldestFirst(m_rows.rbegin(), m_rows.rend());
  const std::string csv = HistoryCsv(oldestFirst);
  // Written whole or not at all: a half-written export must not pass for the history.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size()) &&
      file.commit()) {
    m_status->setText(tr("%1 runs exported to %2").arg(m_rows.size()).arg(path));
    return true;
  }
  m_status->setText(tr("Not exported: %1: %2").arg(path, file.errorString()));
  return false;
}

namespace {

// The width and height the view asks for where the screen has the room.
constexpr QSize kWanted(1000, 480);

// The folder an export is offered in: the last one used, else the user's documents, else the
// home folder; each only where it is there, so the offer is never the folder the program
// happened to start in.
QString ExportFolder() {
  const QString last = QSettings().value(QStringLiteral("exportFolder")).toString();
  if (!last.isEmpty() && QDir(last).exists()) return last;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QDir(documents).exists()) return documents;
  return QDir::homePath();
}

}  // namespace

// Never more than the screen it opens on has, as the main window: without a window manager
// nothing else would keep its buttons in view.
void CHistoryView::FitScreen(QWidget* parent) {
  const QScreen* shown = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  QSize wanted = kWanted;
  if (shown != nullptr) {
    const QRect room = shown->availableGeometry();
    wanted = wanted.boundedTo(QSize(room.width() * 95 / 100, room.height() * 90 / 100));
  }
  resize(wanted);
}

void CHistoryView::OnExport() {
  const QString name = QStringLiteral("flashgate-history-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate));
  const QString path = m_chooseSave(this, QDir(ExportFolder()).filePath(name));
  if (path.isEmpty() || !ExportCsv(path)) return;
  QSettings().setValue(QStringLiteral("exportFolder"), QFileInfo(path).absolutePath());
}

}  // namespace flashgate
