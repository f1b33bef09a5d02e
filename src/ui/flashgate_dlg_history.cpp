// SPDX-License-Identifier: Apache-2.0
// The window and the run history: opened for each run (and required, where every unit must be
// recorded), with the run's reply lifetime, shown in the History view, and asked before a unit it holds as verified with this
// same file is programmed again.
#include "ui/flashgate_dlg.h"
#include "ui/shown_text.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "history/central_history.h"
#include "history/history_store.h"
#include "station/downgrade_check.h"
#include "station/unit_lock.h"
#include "sequence/reply_lifetime.h"
#include "ui/history_view.h"
#include "ui/window_language.h"
#include "ui/window_words.h"
#include "ui/result_tile.h"
#include "ui/shift_view.h"

namespace flashgate {
namespace {


// "09:12" today, "2026-12-16 09:12" before: when a run began, on this computer's clock.
QString WhenShort(const std::string& startedAt) {
  const QDateTime began = QDateTime::fromString(Q(startedAt), Qt::ISODateWithMs).toLocalTime();
  if (!began.isValid()) return Q(startedAt);
  return began.toString(began.date() == QDate::currentDate() ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The unit's latest verified run, with this file where one is named. A history that cannot be
// read knows no unit: the run's own row says whether it is written.
std::optional<CHistoryRow> LatestVerified(const std::string& unit, const std::string& fileSha256 = {}) {
  CHistoryFilter filter;
  filter.unit = unit;
  filter.outcome = "verified";
  filter.fileSha256 = fileSha256;
  filter.limit = 1;
  CHistoryStore store;
  std::string error;
  std::vector<CHistoryRow> rows;
  if (!store.OpenForReading(DefaultHistoryPath(), error) || !store.Query(filter, rows, error) || rows.empty()) {
    return std::nullopt;
  }
  return rows.back();
}

}  // namespace

std::string CFlashgateDlg::CentralAddress() const {
  return CentralHistoryAddress(QSettings().value(QStringLiteral("historyUrl")).toString().toStdString());
}

void CFlashgateDlg::OnHistory() {
  std::string centralAddress = CentralAddress();
  std::string ignored;
  if (!CCentralHistory::CheckAddress(centralAddress, ignored)) centralAddress.clear();
  CHistoryView view(DefaultHistoryPath(), this, centralAddress);
  view.SetShiftBegan(m_shift->Tally().Began());
  m_historyView = &view;
  view.exec();
  m_historyView = nullptr;
}

// The run's timing: the window's own, with the reply lifetime of the setting replyLifetime
// (seconds), else of FLASHGATE_REPLY_LIFETIME; read for each run, as the history is. A value
// that is no lifetime starts nothing.
bool CFlashgateDlg::RunTiming(CSequenceTiming& timing) {
  // An environment still set for the old lock folder is told of at each run, as it is read so.
  if (const std::string warning = LockScopeWarning(); !warning.empty()) AppendLog(warning);
  timing = m_timing;
  std::string error;
  const QString setting = QSettings().value(QStringLiteral("replyLifetime")).toString().trimmed();
  bool ok = true;
  if (setting.isEmpty()) {
    ok = ApplyReplyLifetimeFromEnvironment(timing, error);
  } else if (const auto lifetime = ParseReplyLifetime(setting.toStdString(), error)) {
    timing.quiet.replyLifetime = *lifetime;
  } else {
    ok = false;
    error = "the setting replyLifetime: " + error;
  }
  if (!ok) RefuseRun(error);
  return ok;
}

bool CFlashgateDlg::NameStation() {
  const QString setting = QSettings().value(QStringLiteral("station")).toString().trimmed();
  const char* environment = std::getenv("FLASHGATE_STATION");
  const std::string name = !setting.isEmpty() ? setting.toStdString() : environment != nullptr ? environment : "";
  std::string why;
  if (SetStationName(name, why)) return true;
  RefuseRun(fmt::format("{} {}: {}", setting.isEmpty() ? "FLASHGATE_STATION" : "the setting station", Visible(name), why));
  return false;
}

void CFlashgateDlg::KeepCaptures(CStationRequest& request) {
  m_captures.reset();
  if (!QSettings().value(QStringLiteral("captureUnits"), false).toBool()) return;
  bool number = false;
  const qulonglong keep = QSettings().value(QStringLiteral("captureKeep"), qulonglong{kKeptUnitCaptures}).toULongLong(&number);
  const std::string history = DefaultHistoryPath();
  if (history.empty()) return AppendLog("no place for the units' captures: set HOME or XDG_STATE_HOME");
  const std::filesystem::path folder = std::filesystem::path(history).parent_path() / "captures";
  m_captures = std::make_unique<CUnitCaptures>(folder, number && keep > 0 ? keep : kKeptUnitCaptures);
  request.prepareLink = [this](CLoaderLink& link, const CTarget& target) {
    std::string why;
    if (TraceFunction trace = m_captures->Begin(target, why)) {
      link.SetTrace(std::move(trace));
    } else {
      AppendLog(fmt::format("[{}] no capture of this run: {}", target.text, why));
    }
  };
}

void CFlashgateDlg::EndCapture(const CDeviceResult& result) {
  std::string why;
  if (m_captures && !m_captures->End(result.device, why)) AppendLog(fmt::format("[{}] {}", result.device, why));
}

void CFlashgateDlg::RefuseRun(const std::string& why) {
  AppendLog(why + "; nothing was sent");
  m_tile->Show(false, tr("Not started"), tr("%1. Nothing was sent to any unit.").arg(Q(why)));
  setWindowTitle(tr("\u2717 Not started \u2014 %1").arg(QString::fromLatin1(kDialogTitle)));
}

// A unit the history shows with a higher firmware version of this product is programmed with
// a lower one only when the operator says so, asked before anything is sent.
bool CFlashgateDlg::ConfirmDowngrade(const CDeviceResult& result, const CHigherVersion& higher) {
  const std::string when = WhenShort(higher.startedAt).toStdString();
  if (!m_confirm(this, Q(DowngradeQuestion(higher, result.release.product, when, WindowWords())))) {
    m_declined[result.index] = {higher, when};
    return false;
  }
  AppendLog(fmt::format("{}: the operator chose to program {} all the same", result.unit, result.release.firmwareVersion));
  return true;
}

// A scanned serial the history holds as verified with this same file was programmed already:
// asked once for that unit, before anything is sent. It keys on the serial only, never on the
// address, and a retry of the unit that just failed is not asked.
bool CFlashgateDlg::ConfirmSeenBefore(const CTarget& target) {
  if (target.unit.empty() || m_confirmedUnits.contains(target.unit)) return true;
  if (target.text + " " + target.unit == m_failedTarget) return true;
  const std::optional<CHistoryRow> verified = LatestVerified(target.unit, m_file.Sha256());
  if (!verified) return true;
  const QString unit = Q(target.unit);
  const QString when = WhenShort(verified->startedAt);
  if (!m_confirm(this, tr("%1 was verified at %2 with this file: program it again?").arg(unit, when))) {
    NoteAddress(tr("%1 was not programmed again: it was verified at %2 with this file").arg(unit, when));
    m_unitEdit->setFocus();
    m_unitEdit->selectAll();
    return false;
  }
  m_confirmedUnits.insert(target.unit);
  return true;
}

// A unit's mismatch reads otherwise where it mismatched just before, or once held a verified
// image: only a one-unit run with a serial has a past the window can know.
CUnitPast CFlashgateDlg::PastOf(const CUnitTable::CRow& row) const {
  CUnitPast past;
  if (!row.result || !CrcMismatched(row.result->report)) return past;
  past.mismatchedLastTime = m_attempt > 1 && m_failedOnMismatch;
  past.verifiedBefore = !row.target.unit.empty() && LatestVerified(row.target.unit).has_value();
  return past;
}

}  // namespace flashgate
