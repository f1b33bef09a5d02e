// SPDX-License-Identifier: Apache-2.0
#include "ui/units_dialog.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace flashgate {

CUnitsDialog::CUnitsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Add units"));
  auto* label = new QLabel(QStringLiteral("One unit a line: an address, then its unit if it has one.\n"
                                          "A range of the last octet adds each address: 127.0.0.11-26\n"
                                          "Ctrl+Enter adds them."),
                           this);
  m_text = new QPlainTextEdit(this);
  m_text->setTabChangesFocus(true);
  label->setBuddy(m_text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  m_add = buttons->addButton(QStringLiteral("&Add units"), QDialogButtonBox::AcceptRole);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(m_text, 1);
  layout->addWidget(buttons);
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QDialog::accept);
  }
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  resize(420, 320);
}

QString CUnitsDialog::Text() const { return m_text->toPlainText(); }

QString CUnitsDialog::Ask(QWidget* parent) {
  CUnitsDialog dialog(parent);
  return dialog.exec() == QDialog::Accepted ? dialog.Text() : QString();
}

}  // namespace flashgate
