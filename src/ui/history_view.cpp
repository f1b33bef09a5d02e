// SPDX-License-Identifier: Apache-2.0
#include "ui/history_view.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <fmt/format.h>

#include "history/history_csv.h"
#include "history/history_store.h"
#include "run/run_history.h"

namespace flashgate {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CHistoryView::CHistoryView(std::string path, QWidget* parent) : QDialog(parent), m_path(std::move(path)) {
  setWindowTitle(QStringLiteral("History \u2014 Flashgate"));
  m_chooseSave = [](QWidget* owner, const QString& suggested) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Export history"), suggested,
                                        QStringLiteral("CSV (*.csv);;All files (*)"));
  };
  m_unit = new QLineEdit(this);
  m_unit->setPlaceholderText(QStringLiteral("all units"));
  m_unit->setClearButtonEnabled(true);
  auto* unitLabel = new QLabel(QStringLiteral("&Unit"), this);
  unitLabel->setBuddy(m_unit);
  m_export = new QPushButton(QStringLiteral("&Export CSV\u2026"), this);
  m_export->setAutoDefault(false);
  m_table = new QTableWidget(0, 7, this);
  m_table->setHorizontalHeaderLabels({QStringLiteral("Time (UTC)"), QStringLiteral("Unit"), QStringLiteral("Device"),
                                      QStringLiteral("File"), QStringLiteral("CRC"), QStringLiteral("Outcome"),
                                      QStringLiteral("Duration")});
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->verticalHeader()->setVisible(false);
  m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_status = new QLabel(this);
  m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);

  auto* filterRow = new QHBoxLayout;
  filterRow->addWidget(unitLabel);
  filterRow->addWidget(m_unit, 1);
  filterRow->addWidget(m_export);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filterRow);
  layout->addWidget(m_table, 1);
  layout->addWidget(m_status);
  layout->addWidget(close);
  resize(900, 480);

  connect(m_unit, &QLineEdit::textChanged, this, &CHistoryView::Refresh);
  connect(m_export, &QPushButton::clicked, this, &CHistoryView::OnExport);
  connect(close, &QDialogButtonBox::rejected, this, &QDialog::reject);
  Refresh();
}

void CHistoryView::Refresh() {
  m_rows.clear();
  m_table->setRowCount(0);
  CHistoryStore store;
  std::string error;
  CHistoryFilter filter;
  filter.unit = m_unit->text().trimmed().toStdString();
  filter.limit = kHistoryViewRows;
  // A history not yet made is no error here: it holds no runs.
  if (!store.Open(m_path, error, true) || !store.Query(filter, m_rows, error)) {
    m_rows.clear();
    m_status->setText(Q(fmt::format("No runs to show: {}", error)));
    m_export->setEnabled(false);
    return;
  }
  const CStation station = CStation::ThisOne();
  for (CHistoryRow& run : m_rows) DescribeUnended(run, station);
  std::reverse(m_rows.begin(), m_rows.end());  // newest first
  m_table->setRowCount(static_cast<int>(m_rows.size()));
  for (int row = 0; row < m_table->rowCount(); ++row) {
    const CHistoryRow& run = m_rows[static_cast<std::size_t>(row)];
    const QString outcome = Q(run.outcome);
    const QString cells[] = {Q(run.startedAt), Q(run.unit), Q(run.device), Q(run.file), Q(run.crc), outcome,
                             Q(fmt::format("{:.1f} s", run.elapsedS))};
    for (int column = 0; column < 7; ++column) m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    m_table->item(row, 5)->setToolTip(Q(run.reason));
  }
  m_status->setText(Q(fmt::format("{} run{} shown, newest first{}; {}", m_rows.size(), m_rows.size() == 1 ? "" : "s",
                                  m_rows.size() == kHistoryViewRows ? " (the latest " + std::to_string(kHistoryViewRows) + ")" : "",
                                  m_path)));
  m_export->setEnabled(!m_rows.empty());
}

bool CHistoryView::ExportCsv(const QString& path) {
  std::vector<CHistoryRow> oldestFirst(m_rows.rbegin(), m_rows.rend());
  const std::string csv = HistoryCsv(oldestFirst);
  // Written whole or not at all: a half-written export must not pass for the history.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(csv.data(), static_cast<qint64>(csv.size())) == static_cast<qint64>(csv.size()) &&
      file.commit()) {
    m_status->setText(QStringLiteral("%1 runs exported to %2").arg(m_rows.size()).arg(path));
    return true;
  }
  m_status->setText(QStringLiteral("Not exported: %1: %2").arg(path, file.errorString()));
  return false;
}

void CHistoryView::OnExport() {
  const QString path = m_chooseSave(this, QStringLiteral("flashgate-history.csv"));
  if (!path.isEmpty()) ExportCsv(path);
}

}  // namespace flashgate
