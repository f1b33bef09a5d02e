#include "ui/ipv4_edit.h"

#include <arpa/inet.h>

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>

namespace flashgate {

CIpv4Edit::CIpv4Edit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    auto* field = new QLineEdit(this);
    field->setValidator(new QIntValidator(0, 255, field));
    field->setMaxLength(3);
    field->setAlignment(Qt::AlignCenter);
    field->setAccessibleName(QStringLiteral("Address field %1").arg(i + 1));
    field->installEventFilter(this);
    m_fields[i] = field;
    if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
    layout->addWidget(field, 1);
    // Three digits complete a field: typing goes on in the next one.
    if (i + 1 < m_fields.size()) {
      connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
        if (text.size() == 3) m_fields[i + 1]->setFocus();
      });
    }
  }
  setFocusProxy(m_fields[0]);
}

bool CIpv4Edit::eventFilter(QObject* watched, QEvent* event) {
  // A typed dot moves on to the next field, as in any address entry.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->text() == QStringLiteral(".")) {
    for (std::size_t i = 0; i + 1 < m_fields.size(); ++i) {
      if (watched == m_fields[i]) {
        m_fields[i + 1]->setFocus();
        m_fields[i + 1]->selectAll();
        return true;
      }
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

std::uint32_t CIpv4Edit::FieldsValue() const {
  std::uint32_t value = 0;
  for (const QLineEdit* field : m_fields) value = value << 8 | (field->text().toUInt() & 0xFF);
  return value;
}

std::optional<std::uint32_t> CIpv4Edit::Address() const {
  for (const QLineEdit* field : m_fields) {
    if (field->text().isEmpty()) return std::nullopt;
  }
  return htonl(FieldsValue());
}

void CIpv4Edit::SetText(const QString& dotted) {
  const QStringList parts = dotted.split(QLatin1Char('.'));
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    m_fields[i]->setText(static_cast<qsizetype>(i) < parts.size() ? parts[static_cast<qsizetype>(i)] : QString());
  }
}

QString CIpv4Edit::Text() const {
  QStringList parts;
  for (const QLineEdit* field : m_fields) parts << field->text();
  return parts.join(QLatin1Char('.'));
}

}  // namespace flashgate
