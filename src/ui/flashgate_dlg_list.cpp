// SPDX-License-Identifier: Apache-2.0
// The window's list of units: added one by one, pasted, as a range or from a file in the
// --devices format; all of a text or, with the reason, none of it. Loading a file asks whether it
// replaces the list or adds to it, and clearing a list with results asks first. With a list a
// scanned serial names the selected row's unit; it never starts the list.
#include "ui/flashgate_dlg.h"
#include "ui/shown_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "run/device_targets.h"
#include "ui/device_table.h"
#include "ui/ipv4_edit.h"

namespace flashgate {
namespace {


}  // namespace

bool CFlashgateDlg::AddUnits(const QString& text, const QString& label) {
  if (IsRunActive()) return false;
  std::string error;
  if (!AddTargetList(text.toStdString(), label.toStdString(), m_list, error)) return RefuseUnits(error);
  ListBegun();
  return true;
}

bool CFlashgateDlg::RefuseUnits(const std::string& error) {
  AppendLog(error + "; no unit was added");
  m_status->setText(tr("%1; no unit was added").arg(Q(error)));
  return false;
}

// With a list, Program runs the list: an address left in its field would look like the target.
void CFlashgateDlg::ListBegun() {
  m_deviceIp->Clear();
  m_unitEdit->clear();
  m_addressNote->clear();
  TargetsChanged();
}

bool CFlashgateDlg::LoadDeviceList(const QString& path, bool replace) {
  if (IsRunActive()) return false;
  std::vector<CTarget> list = replace ? std::vector<CTarget>{} : m_list;
  std::string error;
  if (!AddTargetListFile(path.toStdString(), list, error)) return RefuseUnits(error);
  m_list = std::move(list);
  ListBegun();
  return true;
}

void CFlashgateDlg::OnAddUnit() {
  const auto target = EnteredTarget();
  if (!target) return;
  const std::string line = target->text + (target->unit.empty() ? "" : " " + target->unit);
  if (AddUnits(Q(line), QStringLiteral("added"))) {
    m_unitEdit->clear();
    m_unitEdit->setFocus();
  }
}

void CFlashgateDlg::OnAddUnits() {
  if (IsRunActive()) return;
  const QString text = m_askUnits(this);
  if (!text.trimmed().isEmpty()) AddUnits(text);
}

void CFlashgateDlg::OnLoadList() {
  if (IsRunActive()) return;
  const EListLoad how = m_list.empty() ? EListLoad::Replace : m_askListLoad(this, m_list.size());
  if (how == EListLoad::Cancel) return;
  const QString path = m_chooseList(this, LastFolder());
  if (!path.isEmpty()) LoadDeviceList(path, how == EListLoad::Replace);
}

void CFlashgateDlg::OnClearList() {
  if (IsRunActive() || m_list.empty()) return;
  const CUnitTable::CTally tally = m_units.Tally();
  if (tally.known > 0 &&
      !m_confirm(this, tr("Clear the list of %1 units? The results of %2 of them go with it (the history keeps "
                                      "them).")
                           .arg(m_list.size())
                           .arg(tally.known))) {
    return;
  }
  m_list.clear();
  // The one-unit serial was for before the list: the next one is scanned anew.
  m_unitEdit->clear();
  TargetsChanged();
}

void CFlashgateDlg::NameSelectedUnit() {
  const int row = m_table->currentRow();
  const std::string unit = m_unitEdit->text().trimmed().toStdString();
  std::string why;
  if (row < 0 || !m_table->selectionModel()->isRowSelected(row, QModelIndex())) {
    NoteAddress(tr("A list of %1 units is the target: select a unit's row to give it this serial, or "
                               "Clear list to program one unit")
                    .arg(m_list.size()));
    return;
  }
  if (unit.empty() || !CheckUnit(unit, why)) {
    NoteAddress(unit.empty() ? tr("Scan or type the serial of the selected unit") : Q(why));
    return;
  }
  for (std::size_t other = 0; other < m_list.size(); ++other) {
    if (other == static_cast<std::size_t>(row) || m_list[other].unit != unit) continue;
    // One unit cannot be at two addresses, as in a list file.
    NoteAddress(tr("%1 is already the unit at %2").arg(Q(unit), Q(m_list[other].text)));
    return;
  }
  m_list[static_cast<std::size_t>(row)].unit = unit;
  TargetsChanged();
  m_table->selectRow(row);
  m_unitEdit->clear();
  m_addressNote->clear();
}

}  // namespace flashgate
