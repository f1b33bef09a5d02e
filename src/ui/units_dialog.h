// SPDX-License-Identifier: Apache-2.0
// "Add units…": a pasted list or a range of units, confirmed from the keyboard with Ctrl+Enter
// (Enter makes a new line, as a list needs) or Alt+A, cancelled with Escape.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace flashgate {

class CUnitsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CUnitsDialog(QWidget* parent = nullptr);
  QString Text() const;
  QPlainTextEdit* Editor() const { return m_text; }
  QPushButton* AddButton() const { return m_add; }

  // The text to add, or empty when the user cancels.
  static QString Ask(QWidget* parent);

 private:
  QPlainTextEdit* m_text = nullptr;
  QPushButton* m_add = nullptr;
};

}  // namespace flashgate
