// SPDX-License-Identifier: Apache-2.0
// "Add units…": a pasted list or a range of units, confirmed from the keyboard with Ctrl+Enter
// (Enter makes a new line, as a list needs) or Alt+A, cancelled with Escape. Text that would be
// refused keeps the dialog open, with its words and the offending line selected, so nothing
// pasted is lost.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace flashgate {

class CUnitsDialog : public QDialog {
  Q_OBJECT

 public:
  // check: why the text would be refused ("pasted:3: ..."), empty where it would not.
  using Check = std::function<std::string(const QString& text)>;
  explicit CUnitsDialog(QWidget* parent = nullptr, Check check = {});
  QString Text() const;
  QPlainTextEdit* Editor() const { return m_text; }
  QPushButton* AddButton() const { return m_add; }
  QLabel* Refusal() const { return m_refusal; }
  void accept() override;

  // The text to add, or empty when the user cancels.
  static QString Ask(QWidget* parent, Check check = {});

 private:
  void SelectLine(int number);

  QPlainTextEdit* m_text = nullptr;
  QPushButton* m_add = nullptr;
  QLabel* m_refusal = nullptr;
  Check m_check;
};

}  // namespace flashgate
