// SPDX-License-Identifier: Apache-2.0
// The window's view of the run history: the latest runs, newest first, with time, unit,
// device, file, CRC, outcome and duration; filtered by unit, and exported as the same CSV as
// `flashgate history --csv`. It only reads: the runs write their rows themselves.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "history/history_row.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace flashgate {

inline constexpr std::size_t kHistoryViewRows = 200;

class CHistoryView : public QDialog {
  Q_OBJECT

 public:
  // Asks where to save the CSV, starting with a name; empty when the user cancels.
  using SaveChooser = std::function<QString(QWidget* parent, const QString& suggested)>;

  CHistoryView(std::string path, QWidget* parent = nullptr);
  void SetSaveChooser(SaveChooser chooser) { m_chooseSave = std::move(chooser); }

  // Reads the rows again with the unit filter as it stands.
  void Refresh();
  // Writes the rows shown to path; false with the reason shown when that fails.
  bool ExportCsv(const QString& path);

  QLineEdit* UnitFilter() const { return m_unit; }
  QTableWidget* Table() const { return m_table; }
  QLabel* Status() const { return m_status; }
  QPushButton* ExportButton() const { return m_export; }

 private:
  void OnExport();

  std::string m_path;
  std::vector<CHistoryRow> m_rows;
  QLineEdit* m_unit = nullptr;
  QTableWidget* m_table = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_export = nullptr;
  SaveChooser m_chooseSave;
};

}  // namespace flashgate
