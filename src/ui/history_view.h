// SPDX-License-Identifier: Apache-2.0
// The window's view of the run history for the line: the latest runs, newest first by the time
// they began, in this computer's local time, with unit, device, file, CRC, the outcome in words,
// its reason and the duration; filtered by a part of the unit in any case, by outcome (passed,
// failed or one of them) and by day, and exported as the same CSV as `flashgate history --csv`,
// into the user's documents by default. Where the line has a history of its own, the view shows
// either this station's or the whole line's, with each run's station. It only reads: the runs
// write their rows themselves.
#pragma once

#include <QDialog>
#include <QFutureWatcher>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "history/history_row.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace flashgate {

class CShiftChart;

inline constexpr std::size_t kHistoryViewRows = 200;

class CHistoryView : public QDialog {
  Q_OBJECT

 public:
  // Asks where to save the CSV, starting with a name; empty when the user cancels.
  using SaveChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

  // centralAddress: the line's history, which the view can show instead of this station's.
  CHistoryView(std::string path, QWidget* parent = nullptr, std::string centralAddress = {});
  void SetSaveChooser(SaveChooser chooser) { m_chooseSave = std::move(chooser); }
  // The shift's start (seconds since 1970; midnight unless told): with "Whole line" chosen, a
  // chart of the whole line since then shows above the rows, asked of the line's history off
  // the window's thread.
  void SetShiftBegan(std::int64_t seconds) { m_shiftBegan = seconds; }

  // Reads the rows again with the filters as they stand: this station's at once, the line's on a
  // thread of its own (Status says it is asking until they are shown).
  void Refresh();
  // Writes the rows shown to path; false with the reason shown when that fails.
  bool ExportCsv(const QString& path);

  QLineEdit* UnitFilter() const { return m_unit; }
  QComboBox* OutcomeFilter() const { return m_outcome; }
  QComboBox* TimeFilter() const { return m_since; }
  QComboBox* SourceChoice() const { return m_source; }
  QTableWidget* Table() const { return m_table; }
  QLabel* Status() const { return m_status; }
  QPushButton* ExportButton() const { return m_export; }
  CShiftChart* LineChart() const { return m_lineChart; }
  QLabel* LineChartTitle() const { return m_lineChartTitle; }

 private:
  void FitScreen(QWidget* parent);
  void OnExport();
  CHistoryFilter Filter() const;
  void ShowRow(int row, const CHistoryRow& run);

  using FAnswer = std::function<void(std::vector<CHistoryRow> rows, const std::string& error)>;
  // Asks the line's history for filter's rows on a thread of its own; shown gets them on the
  // window's thread, unless asked (a question's count) moved on meanwhile.
  void AskTheLine(const CHistoryFilter& filter, const std::uint64_t& asked, FAnswer shown);
  void AskForTheLinesRows();
  void ShowNoRows(const std::string& error);
  void ShowRows();
  void AskForTheLinesShift();
  void ShowTheLinesShift(const std::vector<CHistoryRow>& rows, const std::string& error);

  std::string m_path;
  std::string m_centralAddress;
  std::vector<CHistoryRow> m_rows;
  QComboBox* m_source = nullptr;
  QLineEdit* m_unit = nullptr;
  QComboBox* m_outcome = nullptr;
  QComboBox* m_since = nullptr;
  QTableWidget* m_table = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_export = nullptr;
  SaveChooser m_chooseSave;
  std::int64_t m_shiftBegan = 0;
  CShiftChart* m_lineChart = nullptr;
  QLabel* m_lineChartTitle = nullptr;
  // Each question of the line's shift is numbered: an answer to an earlier one is dropped.
  std::uint64_t m_lineAsked = 0;
  std::uint64_t m_rowsAsked = 0;
};

}  // namespace flashgate
