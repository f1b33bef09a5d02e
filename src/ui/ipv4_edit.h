// An IPv4 entry of four fields 0-255. Empty fields read as 0; Address() is empty while any field
// is empty, so a caller can refuse an incomplete address instead of sending to it.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

namespace flashgate {

class CIpv4Edit : public QWidget {
  Q_OBJECT

 public:
  explicit CIpv4Edit(QWidget* parent = nullptr);

  // Network byte order; empty when a field is empty.
  std::optional<std::uint32_t> Address() const;
  // The four fields as one number, first field in the highest byte; empty fields read as 0.
  std::uint32_t FieldsValue() const;
  void SetText(const QString& dotted);
  QString Text() const;
  QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit*, 4> m_fields{};
};

}  // namespace flashgate
