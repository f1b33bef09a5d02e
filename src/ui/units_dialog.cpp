// SPDX-License-Identifier: Apache-2.0
#include "ui/units_dialog.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace flashgate {

// Takes pasted text from the user in a modal dialog and lets it out only when the caller's check
// has nothing against it. The add button and both shortcuts lead to accept(), which runs the check
// over the text as it then stands; an empty answer closes the dialog, and a refusal is shown under
// the editor while SelectLine marks the line it names. Ask wraps the whole exchange: it runs the
// dialog and hands back the text, or an empty string after a cancel.
CUnitsDialog::CUnitsDialog(QWidget* parent, Check check) : QDialog(parent), m_check(std::move(check)) {
  setWindowTitle(tr("Add units"));
  auto* label = new QLabel(tr("One unit a line: an address, then its unit if it has one.\n"
                              "A range of the last octet adds each address: 127.0.0.11-26\n"
                              "Ctrl+Enter adds them."),
                           this);
  m_text = new QPlainTextEdit(this);
  m_text->setTabChangesFocus(true);
  label->setBuddy(m_text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  m_add = buttons->addButton(tr("&Add units"), QDialogButtonBox::AcceptRole);
  m_refusal = new QLabel(this);
  m_refusal->setWordWrap(true);
  m_refusal->setStyleSheet(QStringLiteral("QLabel { color: #b3261e; font-weight: bold; }"));
  m_refusal->hide();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(m_text, 1);
  layout->addWidget(m_refusal);
  layout->addWidget(buttons);
  // Qt has separate key codes for the main Return key and the keypad's Enter, so each needs its
  // own shortcut.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
  }
  // accept is virtual, so connecting QDialog's pointer still reaches the override here and its
  // check.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(420, 320);
}

QString CUnitsDialog::Text() const { return m_text->toPlainText(); }

void CUnitsDialog::accept() {
  // Calling an empty std::function throws, so a dialog made without a check takes every text as it
  // is.
  const std::string refusal = m_check ? m_check(Text()) : std::string();
  if (refusal.empty()) return QDialog::accept();
  m_refusal->setText(tr("%1; no unit was added").arg(QString::fromStdString(refusal)));
  m_refusal->show();
  // "pasted:3: ..." names the line to mend.
  const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("^[^:]*:(\\d+):")).match(QString::fromStdString(refusal));
  // The pattern takes the number between the first two colons: "pasted:3: ..." gives 3. A refusal
  // of another form selects nothing and only shows its words.
  if (line.hasMatch()) SelectLine(line.captured(1).toInt());
  m_text->setFocus();
}

void CUnitsDialog::SelectLine(int number) {
  const QTextBlock block = m_text->document()->findBlockByNumber(number - 1);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  // The anchor stays at the start of the block while the position moves to its end, which is what
  // selects the line.
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  m_text->setTextCursor(cursor);
}

QString CUnitsDialog::Ask(QWidget* parent, Check check) {
  CUnitsDialog dialog(parent, std::move(check));
  return dialog.exec() == QDialog::Accepted ? dialog.Text() : QString();
}

}  // namespace flashgate
