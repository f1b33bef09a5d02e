// SPDX-License-Identifier: Apache-2.0
// An IPv4 entry that behaves like the address control desktop users know: four fields of
// digits 0-255. A value above 255 is refused as it is typed; three digits move on to the next
// field and select its text; a typed dot moves on after one to three digits (never again right
// after an automatic move); Backspace in an empty field goes back; a pasted dotted address
// fills all four fields or is refused whole. Address() reads a value only when every field
// holds one, and refuses what the command line refuses, with the same message.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace flashgate {

class CIpv4Edit : public QWidget {
  Q_OBJECT

 public:
  explicit CIpv4Edit(QWidget* parent = nullptr);

  // Network byte order; empty with why set when a field is empty or was refused, or the
  // address is not one device's.
  std::optional<std::uint32_t> Address(std::string& why) const;
  std::optional<std::uint32_t> Address() const;
  // Fills all four fields from a dotted address, or changes nothing and returns false with why.
  bool SetText(const QString& dotted, std::string& why);
  bool SetText(const QString& dotted);
  QString Text() const;
  // Empties every field: no address.
  void Clear();
  QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }
  // Where the operator must look first: a field whose last key was refused, else the first
  // field without a value; -1 when the address is whole.
  int FieldToFix() const;

 signals:
  void AddressChanged();
  // A key or a paste was refused; why says so in the operator's words.
  void Refused(const QString& why);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int IndexOf(QObject* field) const;
  void MoveTo(int index, bool automatic);
  bool OnKey(int index, QKeyEvent* key);
  bool PasteAddress();
  bool RefuseDigit(int index, QLineEdit* field, const QString& digit);

  std::array<QLineEdit*, 4> m_fields{};
  int m_enteredAutomatically = -1;
  // Why a field's last digit was refused, until that field is edited again: "30" left by a
  // refused "300" is not the address meant, so it is no address until the operator says so.
  std::array<QString, 4> m_refusedWhy{};
  std::array<QString, 4> m_lastText{};  // the field focus moved to after three digits, until a key there
};

}  // namespace flashgate
