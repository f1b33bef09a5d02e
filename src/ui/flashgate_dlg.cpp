// SPDX-License-Identifier: Apache-2.0
#include "ui/flashgate_dlg.h"
#include "ui/shown_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>

#include <fmt/format.h>

#include "station/downgrade_check.h"
#include "run/firmware_load.h"
#include "run/outcome_table.h"
#include "ui/window_language.h"
#include "ui/window_words.h"
#include "sequence/message_format.h"
#include "transport/udp_port.h"
#include "ui/device_table.h"
#include "ui/history_view.h"
#include "ui/ipv4_edit.h"
#include "ui/result_tile.h"
#include "ui/shift_view.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSettingsFile = "lastFile";
constexpr const char* kSettingsAddress = "address";


}  // namespace

void CFlashgateDlg::RestoreSettings(bool restoreFile) {
  QSettings settings;
  const QString address = settings.value(QString::fromLatin1(kSettingsAddress)).toString();
  if (!address.isEmpty()) m_deviceIp->SetText(address);
  const QString file = settings.value(QString::fromLatin1(kSettingsFile)).toString();
  if (file.isEmpty() || !restoreFile) return;
  if (QFileInfo(file).isFile()) {
    LoadFirmwareFile(file);
  } else {
    AppendLog(fmt::format("The last firmware file, {}, is no longer there; load one", file.toStdString()));
  }
}

void CFlashgateDlg::FocusFirstControl() {
  if (m_list.empty() && !m_deviceIp->Address()) {
    const int field = m_deviceIp->FieldToFix();
    m_deviceIp->Field(std::max(0, field))->setFocus();
  } else if (m_file.IsOpen()) {
    // Scan, Program, next: typed or scanned text goes to the unit, and Enter programs it.
    m_unitEdit->setFocus();
  } else {
    m_loadButton->setFocus();
  }
}

void CFlashgateDlg::AppendLog(const std::string& text) {
  m_log += text;
  m_log += FormatMessage("\n");
  m_logEdit->appendPlainText(Q(text));
  ShowLogEnd();
}

void CFlashgateDlg::ClearLog() {
  m_log.clear();
  m_logEdit->clear();
  ShowLogEnd();
}

// The newest line stays in view however long the log grows.
void CFlashgateDlg::ShowLogEnd() {
  m_logEdit->moveCursor(QTextCursor::End);
  m_logEdit->ensureCursorVisible();
  m_logEdit->verticalScrollBar()->setValue(m_logEdit->verticalScrollBar()->maximum());
}

void CFlashgateDlg::NoteAddress(const QString& why) { m_addressNote->setText(why); }

// The Unit field is never locked: a serial scanned during a run waits there for the next one.
void CFlashgateDlg::LockTarget(bool locked) {
  for (QWidget* control : std::initializer_list<QWidget*>{m_deviceIp, m_addButton, m_addUnitsButton, m_loadListButton,
                                                         m_clearListButton, m_loadButton}) {
    control->setEnabled(!locked);
  }
  m_programButton->setEnabled(!locked && m_file.IsOpen());
  if (locked) m_retryButton->setEnabled(false);
  m_stopButton->setEnabled(locked);
  setAcceptDrops(!locked);
  ShowEnterHint();
}

void CFlashgateDlg::ShowEnterHint() {
  CEnterFacts facts;
  facts.serial = m_unitEdit->text().trimmed().toStdString();
  facts.address = m_deviceIp->Address() ? m_deviceIp->Text().toStdString() : std::string();
  facts.listRows = m_list.size();
  facts.running = IsRunActive();
  const std::vector<std::size_t> failed = m_retryButton->isEnabled() ? m_units.FailedRows() : std::vector<std::size_t>{};
  facts.retryRows = failed.size();
  if (m_list.empty() && failed.size() == 1) {
    const CTarget& again = m_units.Row(failed.front()).target;
    facts.retryUnit = again.unit.empty() ? again.text : again.unit;
  }
  m_enterHint->setText(Q(EnterHintWords(facts, WindowWords())));
}

// One unit or a list, and the window says which: Program names the list's size, and the Unit
// field what a serial does with a list.
void CFlashgateDlg::ShowTargetMode() {
  const bool list = !m_list.empty();
  m_programButton->setText(!list ? tr("&Program") : m_list.size() == 1 ? tr("&Program 1 unit") : tr("&Program %1 units").arg(m_list.size()));
  m_unitEdit->setPlaceholderText(list ? tr("select a row, then scan its serial") : tr("scan or type a serial"));
}

QFrame* CFlashgateDlg::ResultTile() const { return m_tile; }
QLabel* CFlashgateDlg::ResultLine() const { return m_tile->Headline(); }
QLabel* CFlashgateDlg::ResultDetail() const { return m_tile->Detail(); }
QLabel* CFlashgateDlg::ResultHeadline() const { return m_tile->Headline(); }

// The table shows the units the next Program runs: the list, or the one unit entered. While a
// run goes on its rows are its own: nothing typed (or set) meanwhile changes them.
void CFlashgateDlg::TargetsChanged() {
  if (IsRunActive()) return;
  ClearResult();
  std::vector<CTarget> shown = m_list;
  if (shown.empty()) {
    const QString text = m_deviceIp->Address() ? m_deviceIp->Text() : QString();
    shown.push_back({text.toStdString(), m_deviceIp->Address().value_or(0), m_unitEdit->text().trimmed().toStdString()});
  }
  m_units.SetTargets(shown);
  m_table->SetTargets(shown);
  m_clearListButton->setEnabled(!m_list.empty() && !IsRunActive());
  ShowTargetMode();
}

// Nothing on screen may speak of an earlier state: a new file, another address, unit or list,
// or a failed load takes the last result away.
void CFlashgateDlg::ClearResult() {
  m_lastOutcome.reset();
  m_lastSummary.reset();
  m_tile->Clear();
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_status->clear();
  m_table->ClearResults();
  m_units.ClearResults();
  m_retryButton->setEnabled(false);
  m_retryButton->setText(tr("&Retry"));
  m_failedTarget.clear();
  ShowEnterHint();
  setWindowTitle(QString::fromLatin1(kDialogTitle));
}

void CFlashgateDlg::ShowFileCard() {
  m_fileCard->setStyleSheet(QString());
  if (!m_file.IsOpen()) {
    m_fileCard->setText(tr("No firmware loaded: Load Firmware, or drop a HEX file here"));
    return;
  }
  const QFileInfo info(Q(m_file.Path()));
  const CFileCardWords words = FileCardWords(m_file, static_cast<std::uint64_t>(info.size()), WindowWords());
  const QString release =
      m_release.IsRelease() ? tr("<br>Release %1").arg(Q(WrappableKeys(ReleaseText(m_release))).toHtmlEscaped()) : QString();
  m_fileCard->setText(QStringLiteral("<b>%1</b> &nbsp; %2<br>%3%4")
                          .arg(info.fileName().toHtmlEscaped(), Q(words.sizes).toHtmlEscaped(), Q(words.range).toHtmlEscaped(),
                               release));
  m_fileCard->setToolTip(info.absoluteFilePath());
}

// A file that did not load says why where the file is shown, not only in the log.
void CFlashgateDlg::ShowLoadFailure(const QString& path, const std::string& why) {
  m_fileCard->setText(tr("No firmware loaded: %1 was refused: %2")
                          .arg(QFileInfo(path).fileName().toHtmlEscaped(), Q(WrappableKeys(why)).toHtmlEscaped()));
  m_fileCard->setStyleSheet(QStringLiteral("QLabel { color: #b3261e; }"));
}

// The same file loaded again with other bytes: the card says so, highlighted, until the next load.
void CFlashgateDlg::ShowFileChanged(const std::string& before) {
  m_fileCard->setText(m_fileCard->text() + tr("<br><b>Changed on disk since it was last loaded (was %1)</b>")
                                               .arg(Q(before).toHtmlEscaped()));
  m_fileCard->setStyleSheet(QStringLiteral("QLabel { background: #fff3b0; }"));
}

// The file is flashed as it was loaded; if its bytes on disk are no longer those, flashing the
// loaded copy would put on the unit what the operator no longer has in front of them.
bool CFlashgateDlg::FileIsAsLoaded() {
  std::string why;
  if (flashgate::FileIsAsLoaded(m_file, why)) return true;
  AppendLog(why);
  const QString path = Q(m_file.Path());
  if (m_askReload(this, path)) LoadFirmwareFile(path);
  return false;
}

QString CFlashgateDlg::LastFolder() const {
  const QString file = QSettings().value(QString::fromLatin1(kSettingsFile)).toString();
  return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

void CFlashgateDlg::OnLoadFirmware() {
  if (IsRunActive()) return;
  const QString path = m_chooseFile(this, LastFolder());
  if (path.isEmpty()) return;  // cancelled: the file loaded before stays, and so does Program
  LoadFirmwareFile(path);
}

void CFlashgateDlg::LoadFirmwareFile(const QString& path) {
  if (IsRunActive()) {
    AppendLog(kLogLoadRefused);
    return;
  }
  ClearResult();
  // The station's policy as it stands now: FLASHGATE_TRUST, FLASHGATE_PRODUCT, FLASHGATE_HARDWARE.
  CStationPolicy policy;
  CFirmwareLoad load;
  if (std::string error; !policy.LoadWithEnvironment({}, {}, {}, error)) {
    load.error = error;
    load.log = {kLogHexLoadFailed, error};
  } else {
    load = LoadFirmware(path.toStdString(), true, &policy);
  }
  for (const std::string& line : load.log) AppendLog(line);
  // The same file loaded again with other bytes: the card shows it changed.
  const bool changed = load.ok && m_file.IsOpen() && m_file.Path() == load.file.Path() && m_file.Sha256() != load.file.Sha256();
  const std::string before = m_file.IsOpen() ? fmt::format("CRC 0x{:04X}", m_file.Range().crc) : std::string();
  // A failed load leaves no file to flash: Program waits for one that loads.
  m_file = load.ok ? std::move(load.file) : CHexImageFile{};
  m_release = load.ok ? load.release : CReleaseInfo{};
  if (load.ok) QSettings().setValue(QString::fromLatin1(kSettingsFile), QFileInfo(path).absoluteFilePath());
  const bool ok = load.ok;
  m_programButton->setEnabled(ok);
  ShowFileCard();
  if (!ok) ShowLoadFailure(path, load.error);
  if (changed) ShowFileChanged(before);
  if (ok) FocusFirstControl();
}

bool CFlashgateDlg::SetDeviceAddress(const QString& dotted) {
  std::string why;
  if (m_deviceIp->SetText(dotted, why)) return true;
  AppendLog(why);
  return false;
}

std::optional<CTarget> CFlashgateDlg::EnteredTarget() {
  std::string why;
  const auto address = m_deviceIp->Address(why);
  if (!address) {
    NoteAddress(Q(why));
    m_deviceIp->Field(std::max(0, m_deviceIp->FieldToFix()))->setFocus();
    return std::nullopt;
  }
  const std::string unit = m_unitEdit->text().trimmed().toStdString();
  if (!unit.empty() && !CheckUnit(unit, why)) {
    NoteAddress(Q(why));
    m_unitEdit->setFocus();
    return std::nullopt;
  }
  return CTarget{m_deviceIp->Text().toStdString(), *address, unit};
}

// Enter in the Unit field (a scanner's): one unit is programmed; with a list the serial names the
// selected row's unit, and never starts the list; during a run it waits for the next.
void CFlashgateDlg::OnUnitEntered() {
  if (IsRunActive()) {
    const QString serial = m_unitEdit->text().trimmed();
    const QString waits = m_list.empty()
                              ? tr("A run is under way: %1 waits here for the next run")
                              : tr("A run is under way: %1 waits here; Enter gives it to the selected row once it ends");
    NoteAddress(serial.isEmpty() ? tr("A run is under way; scan the next unit's serial when you like")
                                 : waits.arg(serial));
    return;
  }
  if (!m_list.empty()) return NameSelectedUnit();
  OnProgram();
}

// Stops the run within a step: every unit under way ends interrupted, where it was, in the table
// and the history; those not begun, not started.
void CFlashgateDlg::OnStop() {
  if (!m_run) return;
  m_run->Cancel();
  m_stopButton->setEnabled(false);
  m_status->setText(tr("Stopping\u2026"));
}

void CFlashgateDlg::OnProgram() {
  if (IsRunActive()) return;
  if (!m_file.IsOpen()) {
    // Said beside the field, where a scan's Enter is looked for, and heard where sound is on.
    NoteAddress(tr("No firmware loaded: load a release first"));
    AppendLog("Load a firmware file first");
    if (QSettings().value(QStringLiteral("sound"), false).toBool()) QApplication::beep();
    return;
  }
  if (m_list.empty()) {
    const auto entered = EnteredTarget();
    if (!entered) return;
    m_units.SetTargets({*entered});
    m_table->SetTargets({*entered});
  }
  if (!FileIsAsLoaded()) return;
  if (m_list.empty() && !ConfirmSeenBefore(m_units.Row(0).target)) return;
  if (m_list.empty()) QSettings().setValue(QString::fromLatin1(kSettingsAddress), m_deviceIp->Text());
  StartRun(ECommand::Program, m_units.AllRows());
}

// Only the rows that did not succeed run again, each on its own target; the rest keep the
// result they had.
void CFlashgateDlg::OnRetryFailed() {
  if (IsRunActive() || !m_file.IsOpen() || !FileIsAsLoaded()) return;
  if (std::vector<std::size_t> rows = m_units.FailedRows(); !rows.empty()) StartRun(m_command, std::move(rows));
}

void CFlashgateDlg::OnReset() {
  if (IsRunActive()) return;
  const auto entered = EnteredTarget();
  if (!entered) return;
  m_units.SetTargets({*entered});
  m_table->SetTargets({*entered});
  StartRun(ECommand::Reset, {0});
}

void CFlashgateDlg::StartRun(ECommand command, std::vector<std::size_t> rows) {
  // Nothing of the run before stays on screen: the tile, the title, the line, these rows' results.
  ClearLog();
  m_lastOutcome.reset();
  m_lastSummary.reset();
  m_declined.clear();
  m_tile->Clear();
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_status->clear();
  m_addressNote->clear();
  setWindowTitle(QString::fromLatin1(kDialogTitle));
  CSequenceTiming timing;
  if (!NameStation() || !RunTiming(timing)) return;
  std::vector<CTarget> targets;
  for (const std::size_t row : rows) targets.push_back(m_units.Row(row).target);
  CStationError error;
  m_run = CStationRun::Prepare(RunRequest(command, std::move(targets), timing), error);
  if (!m_run) return RefuseRun(error.detail);
  for (const std::size_t row : rows) m_table->ClearRow(static_cast<int>(row));
  m_command = command;
  targets = m_units.BeginRun(std::move(rows));
  CountAttempt(targets);
  // A Retry of the unit that failed leaves a serial scanned for the next unit where it is.
  const bool fieldIsThisRun = targets.size() == 1 && m_unitEdit->text().trimmed().toStdString() == targets.front().unit;
  m_runUnitText = targets.size() == 1 ? Q(targets.front().unit) : m_unitEdit->text();
  ShowRunTitle(command, targets);
  LockTarget(true);
  if (m_list.empty()) {
    // The field holds only the next unit's serial while this one runs: a scan lands here, never
    // on a button, and can never be appended to this unit's (a kept serial is selected, so a new
    // scan replaces it).
    if (fieldIsThisRun) {
      m_unitEdit->clear();
    } else {
      m_unitEdit->selectAll();
    }
    m_unitEdit->setFocus();
  }
  m_runClock.start();
  m_run->Begin(*this);
  m_stepTimer.start();
  Step();  // the first phase shows at once, not a tick later
}

// The window's run as the station runs it: its own file, its settings' history, its outbox kept
// between runs, and its operator asked before a downgrade.
CStationRequest CFlashgateDlg::RunRequest(ECommand command, std::vector<CTarget> targets, const CSequenceTiming& timing) {
  CStationRequest request;
  request.command = command;
  request.targets = std::move(targets);
  request.loadedFile = SendsFile(command) ? &m_file : nullptr;
  request.loadedRelease = m_release;
  request.historyPath = DefaultHistoryPath();
  request.historyUrl = QSettings().value(QStringLiteral("historyUrl")).toString().toStdString();
  request.requireHistory = m_requireHistory || QSettings().value(QStringLiteral("requireHistory"), false).toBool();
  request.outbox = &m_outbox;
  // Each unit's own data, where the station is set up for it (else FLASHGATE_UNIT_DATA).
  request.unitDataPath = QSettings().value(QStringLiteral("unitData")).toString().toStdString();
  // Units' values held reserved for when the line's server cannot be reached (else
  // FLASHGATE_RESERVE): 0 holds none.
  if (const QVariant reserve = QSettings().value(QStringLiteral("reserveValues")); reserve.isValid()) {
    bool number = false;
    const qulonglong units = reserve.toULongLong(&number);
    if (number && units > 0 && units <= 100000) request.reserve = units;
  }
  request.timing = timing;
  request.jobs = m_jobs;
  request.program = "flashgate-gui";
  request.progressPeriod = 200ms;
  request.confirmDowngrade = [this](const CDeviceResult& result, const CHigherVersion& higher) {
    return ConfirmDowngrade(result, higher);
  };
  request.warn = request.note = [this](const std::string& text) { AppendLog(text); };
  KeepCaptures(request);
  return request;
}

// One unit run again after it failed, under the same address and serial, is its next attempt.
void CFlashgateDlg::CountAttempt(const std::vector<CTarget>& targets) {
  m_runTarget = targets.size() == 1 ? targets.front().text + " " + targets.front().unit : std::string();
  m_attempt = !m_runTarget.empty() && m_runTarget == m_failedTarget ? m_attempt + 1 : 1;
}

// The title says what runs now, for a window seen only in a task bar, and nothing of before.
void CFlashgateDlg::ShowRunTitle(ECommand command, const std::vector<CTarget>& targets) {
  const QString who = targets.size() != 1           ? tr("%1 units").arg(targets.size())
                      : targets.front().unit.empty() ? Q(targets.front().text)
                                                     : Q(targets.front().unit);
  const QString title = command == ECommand::Reset    ? tr("Resetting %1 \u2014 %2")
                        : command == ECommand::Verify ? tr("Verifying %1 \u2014 %2")
                                                      : tr("Programming %1 \u2014 %2");
  setWindowTitle(title.arg(who, QString::fromLatin1(kDialogTitle)));
}

void CFlashgateDlg::Step() {
  if (!m_run) return;
  const bool goesOn = m_run->Step(0ms);
  // Shown once the step has returned, with the run held while the box is open.
  if (m_socketFailed) ShowSocketFailure();
  if (!goesOn) FinishRun();
}

void CFlashgateDlg::ShowSocketFailure() {
  m_socketFailed = false;
  const bool stepping = m_stepTimer.isActive();
  m_stepTimer.stop();
  m_showError(this, Q(WindowWords().Word("Port", kSocketErrorTitle)), Q(WindowWords().Word("Port", kSocketCreationFailed)));
  if (stepping && m_run) m_stepTimer.start();
}

// The driver has reported its end: it can go, and the window is the operator's again.
void CFlashgateDlg::FinishRun() {
  m_stepTimer.stop();
  m_run.reset();
  // What was said during the run (a serial scanned meanwhile) no longer stands: the hint under
  // the field says what Enter does now.
  m_addressNote->clear();
  LockTarget(false);
  m_clearListButton->setEnabled(!m_list.empty());
  ShowResult();
  // A question about closing during a run no longer stands once the run is over.
  if (m_closeQuestion != nullptr) m_closeQuestion->done(QMessageBox::No);
  if (m_historyView != nullptr) m_historyView->Refresh();
  const bool oneFailed = m_units.RunSize() == 1 && !m_units.FailedRows().empty();
  m_failedTarget = oneFailed ? m_runTarget : std::string();
  m_failedOnMismatch = oneFailed && CrcMismatched(m_units.Row(0).result->report);
  if (m_list.empty()) {
    m_unitEdit->setFocus();
    if (!m_unitEdit->text().trimmed().isEmpty()) {
      // Scanned during the run: the next unit's serial, kept whole for its Enter.
      m_unitEdit->end(false);
    } else if (oneFailed) {
      // Enter tries the same unit again under its serial; a new scan replaces it whole.
      m_unitEdit->setText(m_runUnitText);
      m_unitEdit->selectAll();
    } else {
      // The next unit: its serial goes into the empty field, and the result stays until then.
      m_unitEdit->clear();
    }
  } else {
    (m_retryButton->isEnabled() ? m_retryButton : m_programButton)->setFocus();
  }
  // An operator working in another window learns that the run is over.
  if (!isActiveWindow()) QApplication::alert(this);
  if (QSettings().value(QStringLiteral("sound"), false).toBool()) QApplication::beep();
}

// Stops a run under way; every device ends as interrupted or not started, and is recorded so.
void CFlashgateDlg::StopRun() {
  if (!m_run) return;
  m_run->Cancel();
  for (int turns = 0; turns < 3 && m_run->Step(0ms); ++turns) {
  }
  FinishRun();
}

void CFlashgateDlg::DeviceStarted(std::size_t device) {
  m_units.Started(device);
  m_table->Started(RowOf(device));
}

void CFlashgateDlg::Log(std::size_t device, const std::string& text) {
  // One unit's log reads as it always has; many are told apart by their address.
  if (m_units.RunSize() == 1) return AppendLog(text);
  AppendLog(fmt::format("[{}] {}", m_units.Row(m_units.RowOf(device)).target.text, text));
}

void CFlashgateDlg::PhaseBegan(std::size_t device, ERunPhase phase) {
  m_units.Progressed(device, {phase, 0, 0, EProgressUnit::None, m_units.Row(m_units.RowOf(device)).progress.resends});
  if (m_units.RunSize() == 1) m_phaseBegan = std::chrono::steady_clock::now();
}

void CFlashgateDlg::Progress(std::size_t device, const CRunProgress& progress) {
  m_units.Progressed(device, progress);
  m_table->ShowProgress(RowOf(device), progress);
  if (m_units.RunSize() == 1) {
    ShowOneDeviceProgress(progress);
  } else {
    ShowRunProgress();
  }
}

// One unit: programming fills the bar by the bytes sent; a wait is a busy bar, never a filling
// one, with what it waits for and how long it may still take.
void CFlashgateDlg::ShowOneDeviceProgress(const CRunProgress& progress) {
  const CProgressWords words =
      OneUnitProgress(progress, std::chrono::steady_clock::now() - m_phaseBegan, LoaderWaitBudget(m_timing), WindowWords());
  m_progress->setRange(0, words.countsBytes ? kProgressSteps : 0);
  if (words.countsBytes) m_progress->setValue(static_cast<int>(words.fraction * kProgressSteps));
  m_status->setText(Q(words.status));
}

// Many units: the bar is the share of the work done, the line how many ended and run.
void CFlashgateDlg::ShowRunProgress() {
  const CProgressWords words = RunProgress(m_units, WindowWords());
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(static_cast<int>(words.fraction * kProgressSteps));
  m_status->setText(Q(words.status));
}

void CFlashgateDlg::DeviceEnded(const CDeviceResult& result) {
  m_units.Ended(result);
  EndCapture(result);
  m_shift->Add(result);
  m_table->Ended(RowOf(result.index), result);
  if (m_declined.contains(result.index)) {
    m_table->NotProgrammed(RowOf(result.index), Q(WindowWords().Text("Downgrade", "Not programmed: downgrade declined")));
  }
  // Refused before its run began, it wrote no line of its own: the log says why.
  if (result.outcome == ERunOutcome::Busy) Log(result.index, result.reason);
  if (result.outcome == ERunOutcome::PortFailed) m_socketFailed = true;
  if (m_units.RunSize() > 1) ShowRunProgress();
}

void CFlashgateDlg::RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>&) { m_lastSummary = summary; }

// The tile says how the run went, for which units and which file, and how long it took; a
// failure says why and what to do next.
void CFlashgateDlg::ShowResult() {
  const std::string file = SendsFile(m_command) ? QFileInfo(Q(m_file.Path())).fileName().toStdString() : std::string();
  const bool one = m_units.Size() == 1;
  const CUnitPast past = one ? PastOf(m_units.Row(0)) : CUnitPast{};
  if (past.mismatchedLastTime || past.verifiedBefore) m_table->Ended(0, *m_units.Row(0).result, past);
  CTileWords words = ResultWords(m_units, file, static_cast<double>(m_runClock.elapsed()) / 1000.0, m_attempt, past, WindowWords());
  const auto declined = one && m_units.Row(0).result ? m_declined.find(m_units.Row(0).result->index) : m_declined.end();
  if (declined != m_declined.end()) {
    words = DeclinedDowngradeWords(declined->second.first, declined->second.second, WindowWords());
    m_table->NotProgrammed(0, Q(words.headline));
  }
  if (m_release.IsRelease() && SendsFile(m_command)) words.detail += WindowWords().Text("Tile", "\nRelease ") + WrappableKeys(ReleaseText(m_release));
  // A declined unit is run again by Program, which asks again; Retry is for failures.
  m_retryButton->setEnabled(!m_units.FailedRows().empty() && declined == m_declined.end());
  m_retryButton->setText(one ? tr("&Retry") : tr("P&rogram failed ones again"));
  ShowEnterHint();
  if (one && m_units.Row(0).result) m_lastOutcome = m_units.Row(0).result->outcome;
  if (words.neutral) {
    m_tile->ShowNeutral(Q(words.headline), Q(words.detail));
  } else {
    m_tile->Show(words.success, Q(words.headline), Q(words.detail));
  }
  // Once the page is laid out again with the tile in it: on a low screen it is scrolled to.
  QTimer::singleShot(0, this, [this] { m_page->ensureWidgetVisible(m_tile); });
  // The title carries the result too, for a window seen only in a task bar.
  const QString headline = Q(words.headline);
  const QString shortHeadline = headline.left(headline.indexOf(QRegularExpression(QStringLiteral("[:(]"))));
  const QString mark = words.success ? QString::fromUtf8("\u2713 ") : words.neutral ? QString() : QString::fromUtf8("\u2717 ");
  setWindowTitle(mark + shortHeadline.trimmed() +
                 QString::fromUtf8(" \u2014 ") + QString::fromLatin1(kDialogTitle));
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(static_cast<int>(words.barFraction * kProgressSteps));
  m_status->setText(Q(words.status));
}

}  // namespace flashgate
