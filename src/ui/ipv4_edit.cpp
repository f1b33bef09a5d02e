// SPDX-License-Identifier: Apache-2.0
#include "ui/ipv4_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QValidator>

#include <fmt/format.h>

#include "run/device_address.h"

namespace flashgate {
namespace {

// Digits only, at most three, at most 255: a keystroke that would make anything else is
// refused outright, so a field never holds a value that could be wrapped or misread.
class COctetValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    if (input.size() > 3) return Invalid;
    for (const QChar c : input) {
      if (!c.isDigit() || c.unicode() > '9') return Invalid;
    }
    return input.toInt() <= 255 ? Acceptable : Invalid;
  }
};

}  // namespace

CIpv4Edit::CIpv4Edit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    auto* field = new QLineEdit(this);
    field->setValidator(new COctetValidator(field));
    field->setMaxLength(3);
    field->setAlignment(Qt::AlignCenter);
    field->setAccessibleName(tr("Address field %1").arg(i + 1));
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
    field->installEventFilter(this);
    m_fields[i] = field;
    if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
    layout->addWidget(field, 1);
    connect(field, &QLineEdit::textEdited, this, [this, i, field](const QString& text) {
      // More digits after a refusal do not take it back; deleting or retyping does.
      if (!text.startsWith(m_lastText[i]) || text.isEmpty()) m_refusedWhy[i].clear();
      m_lastText[i] = text;
      emit AddressChanged();
      if (text.size() == 3 && field->cursorPosition() == 3 && i + 1 < m_fields.size()) {
        MoveTo(static_cast<int>(i) + 1, true);
      }
    });
  }
  setFocusProxy(m_fields[0]);
}

int CIpv4Edit::IndexOf(QObject* field) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (m_fields[i] == field) return static_cast<int>(i);
  }
  return -1;
}

void CIpv4Edit::MoveTo(int index, bool automatic) {
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  m_enteredAutomatically = automatic ? index : -1;
}

bool CIpv4Edit::eventFilter(QObject* watched, QEvent* event) {
  const int index = IndexOf(watched);
  if (index >= 0 && event->type() == QEvent::KeyPress && OnKey(index, static_cast<QKeyEvent*>(event))) return true;
  return QWidget::eventFilter(watched, event);
}

// True when the key was handled here and must not reach the field.
bool CIpv4Edit::OnKey(int index, QKeyEvent* key) {
  const bool afterAutomaticMove = m_enteredAutomatically == index;
  m_enteredAutomatically = -1;
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  if (key->matches(QKeySequence::Paste)) return PasteAddress();
  const QString text = key->text();
  if (text == QStringLiteral(".")) {
    // The dot that ends what was typed moves on; one right after an automatic move is the
    // operator's habit and is passed over. Any other is refused, and said so.
    if (afterAutomaticMove) return true;
    if (field->text().isEmpty()) {
      emit Refused(tr("octet %1 is empty: type 0–255 before the dot").arg(index + 1));
    } else if (index + 1 == static_cast<int>(m_fields.size())) {
      // What follows would extend the last octet into another address: none until it is fixed.
      m_refusedWhy[static_cast<std::size_t>(index)] = tr("an address has four octets");
      emit Refused(m_refusedWhy[static_cast<std::size_t>(index)]);
    } else {
      MoveTo(index + 1, false);
    }
    return true;
  }
  if (text.size() == 1 && text[0].isDigit() && text[0].unicode() <= '9') return RefuseDigit(index, field, text);
  if (text.size() == 1 && text[0].isPrint() && !text[0].isSpace()) {
    emit Refused(tr("\u201c%1\u201d is not a digit: an address is four numbers 0–255").arg(text));
    return true;
  }
  if (key->key() == Qt::Key_Backspace && field->text().isEmpty() && index > 0) {
    QLineEdit* previous = m_fields[static_cast<std::size_t>(index - 1)];
    previous->setFocus(Qt::OtherFocusReason);
    previous->deselect();
    previous->setCursorPosition(static_cast<int>(previous->text().size()));
    return true;
  }
  return false;
}

// True (refused, said so) when the digit would make the field hold no octet: "300", or a fourth
// digit. A field that is full when its digit comes moves on first, as typing does.
bool CIpv4Edit::RefuseDigit(int index, QLineEdit* field, const QString& digit) {
  QString after = field->text();
  const int at = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
  if (field->hasSelectedText()) after.remove(field->selectionStart(), static_cast<int>(field->selectedText().size()));
  after.insert(at, digit);
  if (after.size() <= 3 && after.toInt() <= 255) return false;
  QString& why = m_refusedWhy[static_cast<std::size_t>(index)];
  if (after.size() > 3) {
    why = index + 1 == static_cast<int>(m_fields.size()) ? tr("an address has four octets")
                                                         : tr("octet %1 already has three digits").arg(index + 1);
  } else {
    why = tr("%1 is not an octet (0–255)").arg(after);
  }
  emit Refused(why);
  return true;
}

bool CIpv4Edit::PasteAddress() {
  const QString text = QApplication::clipboard()->text().trimmed();
  if (!text.contains(QLatin1Char('.'))) {
    // A lone number goes into the field as typed digits do, if it makes an octet there.
    bool number = !text.isEmpty() && text.size() <= 3;
    for (const QChar c : text) number = number && c.isDigit() && c.unicode() <= '9';
    if (number && text.toInt() <= 255) return false;
    emit Refused(tr("\u201c%1\u201d is not an octet (0–255); nothing was pasted").arg(text.left(40)));
    return true;
  }
  // Anything with a dot must be a whole address, or nothing is changed.
  std::string why;
  if (!SetText(text, why)) emit Refused(tr("%1; nothing was pasted").arg(QString::fromStdString(why)));
  return true;
}

int CIpv4Edit::FieldToFix() const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (!m_refusedWhy[i].isEmpty()) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (m_fields[i]->text().isEmpty()) return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::uint32_t> CIpv4Edit::Address(std::string& why) const {
  for (const QString& refused : m_refusedWhy) {
    if (refused.isEmpty()) continue;
    why = refused.toStdString();
    return std::nullopt;
  }
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (!m_fields[i]->text().isEmpty()) continue;
    why = tr("an address has four octets; octet %1 is empty").arg(i + 1).toStdString();
    return std::nullopt;
  }
  return ParseDeviceAddress(Text().toStdString(), why);
}

std::optional<std::uint32_t> CIpv4Edit::Address() const {
  std::string ignored;
  return Address(ignored);
}

bool CIpv4Edit::SetText(const QString& dotted, std::string& why) {
  if (!ParseDeviceAddress(dotted.toStdString(), why)) return false;
  const QStringList parts = dotted.split(QLatin1Char('.'));
  // inet_pton accepts only four decimal parts of 0-255, so each part fits its field as written
  // once leading zeros are dropped.
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    m_fields[i]->setText(QString::number(parts[static_cast<qsizetype>(i)].toInt()));
    m_lastText[i] = m_fields[i]->text();
    m_refusedWhy[i].clear();
  }
  emit AddressChanged();
  return true;
}

bool CIpv4Edit::SetText(const QString& dotted) {
  std::string ignored;
  return SetText(dotted, ignored);
}

void CIpv4Edit::Clear() {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    m_fields[i]->clear();
    m_lastText[i].clear();
    m_refusedWhy[i].clear();
  }
  emit AddressChanged();
}

QString CIpv4Edit::Text() const {
  QStringList parts;
  // "007" in a field is 7, as the control shows it: the text handed on has no leading zeros.
  for (const QLineEdit* field : m_fields) parts << (field->text().isEmpty() ? QString() : QString::number(field->text().toInt()));
  return parts.join(QLatin1Char('.'));
}

}  // namespace flashgate
