// SPDX-License-Identifier: Apache-2.0
#include "ui/flashgate_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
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

#include "run/firmware_load.h"
#include "run/outcome_table.h"
#include "run/window_words.h"
#include "sequence/message_format.h"
#include "transport/udp_port.h"
#include "ui/device_table.h"
#include "ui/history_view.h"
#include "ui/ipv4_edit.h"
#include "ui/result_tile.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSettingsFile = "lastFile";
constexpr const char* kSettingsAddress = "address";

QString Q(const std::string& text) { return QString::fromStdString(text); }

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

void CFlashgateDlg::LockTarget(bool locked) {
  for (QWidget* control : std::initializer_list<QWidget*>{m_deviceIp, m_unitEdit, m_addButton, m_addUnitsButton,
                                                         m_loadListButton, m_clearListButton, m_loadButton}) {
    control->setEnabled(!locked);
  }
  m_programButton->setEnabled(!locked && m_file.IsOpen());
  if (locked) m_retryButton->setEnabled(false);
  setAcceptDrops(!locked);
}

QFrame* CFlashgateDlg::ResultTile() const { return m_tile; }
QLabel* CFlashgateDlg::ResultLine() const { return m_tile->Headline(); }
QLabel* CFlashgateDlg::ResultDetail() const { return m_tile->Detail(); }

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
  m_retryButton->setText(QStringLiteral("&Retry"));
  setWindowTitle(QString::fromLatin1(kDialogTitle));
}

void CFlashgateDlg::ShowFileCard() {
  if (!m_file.IsOpen()) {
    m_fileCard->setText(QStringLiteral("No firmware loaded: Load Firmware, or drop a HEX file here"));
    return;
  }
  const QFileInfo info(Q(m_file.Path()));
  const CFileCardWords words = FileCardWords(m_file, static_cast<std::uint64_t>(info.size()));
  m_fileCard->setText(QStringLiteral("<b>%1</b> &nbsp; %2<br>%3")
                          .arg(info.fileName().toHtmlEscaped(), Q(words.sizes).toHtmlEscaped(), Q(words.range).toHtmlEscaped()));
  m_fileCard->setToolTip(info.absoluteFilePath());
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
  CFirmwareLoad load = LoadFirmware(path.toStdString(), true);
  for (const std::string& line : load.log) AppendLog(line);
  // A failed load leaves no file to flash: Program waits for one that loads.
  m_file = load.ok ? std::move(load.file) : CHexImageFile{};
  if (load.ok) QSettings().setValue(QString::fromLatin1(kSettingsFile), QFileInfo(path).absoluteFilePath());
  const bool ok = load.ok;
  m_programButton->setEnabled(ok);
  ShowFileCard();
  if (ok) FocusFirstControl();
}

bool CFlashgateDlg::SetDeviceAddress(const QString& dotted) {
  std::string why;
  if (m_deviceIp->SetText(dotted, why)) return true;
  AppendLog(why);
  return false;
}

bool CFlashgateDlg::AddUnits(const QString& text, const QString& label) {
  if (IsRunActive()) return false;
  std::string error;
  if (!AddTargetList(text.toStdString(), label.toStdString(), m_list, error)) {
    AppendLog(error + "; no unit was added");
    m_status->setText(Q(error + "; no unit was added"));
    return false;
  }
  TargetsChanged();
  return true;
}

bool CFlashgateDlg::LoadDeviceList(const QString& path) {
  if (IsRunActive()) return false;
  std::string error;
  if (!AddTargetListFile(path.toStdString(), m_list, error)) {
    AppendLog(error + "; no unit was added");
    m_status->setText(Q(error + "; no unit was added"));
    return false;
  }
  TargetsChanged();
  return true;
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
  const QString path = m_chooseList(this, LastFolder());
  if (!path.isEmpty()) LoadDeviceList(path);
}

void CFlashgateDlg::OnClearList() {
  if (IsRunActive()) return;
  m_list.clear();
  TargetsChanged();
}

void CFlashgateDlg::OnHistory() {
  CHistoryView view(DefaultHistoryPath(), this);
  view.exec();
}

void CFlashgateDlg::OnProgram() {
  if (IsRunActive()) return;
  if (!m_file.IsOpen()) {
    AppendLog("Load a firmware file first");
    return;
  }
  if (m_list.empty()) {
    const auto entered = EnteredTarget();
    if (!entered) return;
    m_units.SetTargets({*entered});
    m_table->SetTargets({*entered});
  }
  if (!FileIsAsLoaded()) return;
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
  ClearLog();
  m_lastOutcome.reset();
  m_lastSummary.reset();
  m_tile->hide();
  m_command = command;
  std::vector<CTarget> targets = m_units.BeginRun(std::move(rows));
  if (!m_history) {
    m_history.emplace(DefaultHistoryPath(), false, [this](const std::string& warning) { AppendLog(warning); });
    std::string ignored;
    m_history->Open(ignored);
  }
  CRunPlan plan;
  plan.command = command;
  plan.targets = std::move(targets);
  plan.file = SendsFile(command) ? &m_file : nullptr;
  plan.timing = m_timing;
  plan.jobs = m_jobs;
  plan.program = "flashgate-gui";
  plan.progressPeriod = 200ms;
  const std::string sha256 = m_file.Sha256();
  plan.admit = [this, sha256](const CDeviceResult& result, std::string& why) { return m_history->Started(result, sha256, why); };
  plan.recordEnd = [this, sha256](CDeviceResult& result) { m_history->Ended(result, sha256); };
  LockTarget(true);
  m_runClock.start();
  m_driver = std::make_unique<CRunDriver>(std::move(plan), *this);
  m_stepTimer.start();
  Step();  // the first phase shows at once, not a tick later
}

void CFlashgateDlg::Step() {
  if (!m_driver) return;
  const bool goesOn = m_driver->Step(0ms);
  // Shown once the step has returned, with the run held while the box is open.
  if (m_socketFailed) ShowSocketFailure();
  if (!goesOn) FinishRun();
}

void CFlashgateDlg::ShowSocketFailure() {
  m_socketFailed = false;
  const bool stepping = m_stepTimer.isActive();
  m_stepTimer.stop();
  m_showError(this, QString::fromLatin1(kSocketErrorTitle), QString::fromLatin1(kSocketCreationFailed));
  if (stepping && m_driver) m_stepTimer.start();
}

// The driver has reported its end: it can go, and the window is the operator's again.
void CFlashgateDlg::FinishRun() {
  m_stepTimer.stop();
  m_driver.reset();
  LockTarget(false);
  m_clearListButton->setEnabled(!m_list.empty());
  ShowResult();
  // A question about closing during a run no longer stands once the run is over.
  if (m_closeQuestion != nullptr) m_closeQuestion->done(QMessageBox::No);
  if (m_list.empty()) {
    // The next unit: its serial goes into a cleared field, and the result stays until then.
    m_unitEdit->clear();
    m_unitEdit->setFocus();
  } else {
    (m_retryButton->isEnabled() ? m_retryButton : m_programButton)->setFocus();
  }
  // An operator working in another window learns that the run is over.
  if (!isActiveWindow()) QApplication::alert(this);
  if (QSettings().value(QStringLiteral("sound"), false).toBool()) QApplication::beep();
}

// Stops a run under way; every device ends as interrupted or not started, and is recorded so.
void CFlashgateDlg::StopRun() {
  if (!m_driver) return;
  m_driver->Cancel();
  for (int turns = 0; turns < 3 && m_driver->Step(0ms); ++turns) {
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
      OneUnitProgress(progress, std::chrono::steady_clock::now() - m_phaseBegan, LoaderWaitBudget(m_timing));
  m_progress->setRange(0, words.countsBytes ? kProgressSteps : 0);
  if (words.countsBytes) m_progress->setValue(static_cast<int>(words.fraction * kProgressSteps));
  m_status->setText(Q(words.status));
}

// Many units: the bar is the share of the work done, the line how many ended and run.
void CFlashgateDlg::ShowRunProgress() {
  const CProgressWords words = RunProgress(m_units);
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(static_cast<int>(words.fraction * kProgressSteps));
  m_status->setText(Q(words.status));
}

void CFlashgateDlg::DeviceEnded(const CDeviceResult& result) {
  m_units.Ended(result);
  m_table->Ended(RowOf(result.index), result);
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
  const CTileWords words = ResultWords(m_units, file, static_cast<double>(m_runClock.elapsed()) / 1000.0);
  const bool one = m_units.Size() == 1;
  m_retryButton->setEnabled(!m_units.FailedRows().empty());
  m_retryButton->setText(one ? QStringLiteral("&Retry") : QStringLiteral("P&rogram failed ones again"));
  if (one && m_units.Row(0).result) m_lastOutcome = m_units.Row(0).result->outcome;
  m_tile->Show(words.success, Q(words.headline), Q(words.detail));
  // The title carries the result too, for a window seen only in a task bar.
  const QString headline = Q(words.headline);
  const QString shortHeadline = headline.left(headline.indexOf(QRegularExpression(QStringLiteral("[:(]"))));
  setWindowTitle((words.success ? QString::fromUtf8("\u2713 ") : QString::fromUtf8("\u2717 ")) + shortHeadline.trimmed() +
                 QString::fromUtf8(" \u2014 ") + QString::fromLatin1(kDialogTitle));
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(static_cast<int>(words.barFraction * kProgressSteps));
  m_status->setText(Q(words.status));
}

void CFlashgateDlg::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* dropped = event->mimeData();
  if (!IsRunActive() && dropped->hasUrls() && dropped->urls().size() == 1 && dropped->urls().first().isLocalFile()) {
    // The file is read, never taken: a file manager must not delete it as after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

void CFlashgateDlg::dropEvent(QDropEvent* event) {
  if (IsRunActive() || !event->mimeData()->hasUrls()) return;
  LoadFirmwareFile(event->mimeData()->urls().first().toLocalFile());
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CFlashgateDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses a focused button; in the address or the unit it programs; elsewhere it does
  // nothing, and never closes the window, which could abort a flash half way.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QWidget* focused = focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focused); button && button->isEnabled()) {
      button->click();
    } else if ((focused == m_unitEdit || m_deviceIp->isAncestorOf(focused)) && !IsRunActive()) {
      OnProgram();
    }
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool CFlashgateDlg::ConfirmClose() {
  if (!IsRunActive()) return true;
  QMessageBox question(QMessageBox::Question, QString::fromLatin1(kDialogTitle),
                       QStringLiteral("A unit is being programmed. Closing now leaves it in its boot loader "
                                      "without a verified application.\n\nClose anyway?"),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  m_closeQuestion = &question;
  const int answer = question.exec();
  m_closeQuestion = nullptr;
  // A run that ended while the question was open answered it: there is nothing left to lose.
  if (answer != QMessageBox::Yes || !IsRunActive()) return false;
  StopRun();
  return true;
}

void CFlashgateDlg::reject() {
  if (ConfirmClose()) QDialog::reject();
}

void CFlashgateDlg::closeEvent(QCloseEvent* event) {
  if (ConfirmClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace flashgate
