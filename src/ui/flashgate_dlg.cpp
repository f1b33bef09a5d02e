// SPDX-License-Identifier: Apache-2.0
#include "ui/flashgate_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "image/file_text.h"
#include "run/outcome_table.h"
#include "sequence/message_format.h"
#include "ui/ipv4_edit.h"

namespace flashgate {
namespace {

constexpr const char* kSettingsFile = "lastFile";
constexpr const char* kSettingsAddress = "address";
constexpr int kProgressSteps = 1000;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// A phase driven by time (sends of a request) never shows a full bar: it would read as done
// while it may still fail.
double Fraction(const CRunProgress& progress) {
  if (progress.total == 0) return 0.0;
  const double fraction = static_cast<double>(progress.done) / static_cast<double>(progress.total);
  return progress.unit == EProgressUnit::Bytes ? fraction : std::min(0.99, fraction);
}

}  // namespace

CFlashgateDlg::CFlashgateDlg(CSequenceTiming timing, QWidget* parent)
    : QDialog(parent), m_sequence(*this, m_link, timing) {
  setWindowTitle(QString::fromLatin1(kDialogTitle));
  setWindowIcon(QIcon(QStringLiteral(":/flashgate/flashgate.svg")));
  setAcceptDrops(true);
  m_chooseFile = [](QWidget* owner, const QString& folder) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Load Firmware"), folder, QString::fromLatin1(kFileFilters));
  };
  m_askReload = [](QWidget* owner, const QString& path) {
    return QMessageBox::question(owner, QString::fromLatin1(kDialogTitle),
                                 QStringLiteral("%1 has changed on disk since it was loaded, so it was not flashed.\n\n"
                                                "Load it again?")
                                     .arg(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
  };
  BuildControls();
  m_progressTimer.setInterval(kProgressPeriodMs);
  connect(&m_progressTimer, &QTimer::timeout, this, &CFlashgateDlg::OnTimer);
  ResetControls();
}

CFlashgateDlg::~CFlashgateDlg() {
  // The worker posts to this window: stop it before any member goes.
  m_sequence.Stop();
}

void CFlashgateDlg::BuildControls() {
  m_deviceIp = new CIpv4Edit(this);
  m_deviceIp->setToolTip(QStringLiteral("The IPv4 address of the KT84LINK to program; locked while a run is active"));
  auto* label = new QLabel(QStringLiteral("KT84LINK &IP "), this);
  label->setBuddy(m_deviceIp->Field(0));
  auto* hint = new QLabel(QStringLiteral("(Factory IP: %1)").arg(QString::fromLatin1(kFactoryAddress)), this);
  m_loadButton = new QPushButton(QStringLiteral("&Load Firmware"), this);
  m_loadButton->setToolTip(QStringLiteral("Choose an Intel HEX file (or drop one on the window)"));
  m_programButton = new QPushButton(QStringLiteral("&Program"), this);
  m_programButton->setToolTip(QStringLiteral("Reboot the device into its boot loader, erase, program, verify and start it"));
  m_resetButton = new QPushButton(QStringLiteral("Reset"), this);
  m_resetButton->hide();
  m_progress = new QProgressBar(this);
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_progress->setFormat(QString());
  m_progress->setToolTip(QStringLiteral("The phase of the run and how far it has come"));
  m_result = new QLabel(this);
  m_result->setWordWrap(true);
  m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_result->setAccessibleName(QStringLiteral("Result"));
  m_logEdit = new QPlainTextEdit(this);
  m_logEdit->setReadOnly(true);
  m_logEdit->setMinimumHeight(120);
  for (QPushButton* button : {m_loadButton, m_programButton, m_resetButton}) button->setAutoDefault(false);

  auto* address = new QGridLayout;
  address->addWidget(label, 0, 0);
  address->addWidget(m_deviceIp, 0, 1);
  address->addWidget(hint, 1, 1);
  auto* programRow = new QHBoxLayout;
  programRow->addWidget(m_programButton, 1);
  programRow->addWidget(m_resetButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(address);
  layout->addWidget(m_loadButton);
  layout->addLayout(programRow);
  layout->addWidget(m_progress);
  layout->addWidget(m_result);
  layout->addWidget(m_logEdit, 1);

  // The tab chain follows the window from the top: the address, then the buttons, then the log.
  for (int i = 0; i < 3; ++i) setTabOrder(m_deviceIp->Field(i), m_deviceIp->Field(i + 1));
  setTabOrder(m_deviceIp->Field(3), m_loadButton);
  setTabOrder(m_loadButton, m_programButton);
  setTabOrder(m_programButton, m_logEdit);

  connect(m_loadButton, &QPushButton::clicked, this, &CFlashgateDlg::OnLoadFirmware);
  // A result is about the target it was for: another address makes it stale at once.
  connect(m_deviceIp, &CIpv4Edit::AddressChanged, this, [this] {
    if (!m_sequence.IsRunActive()) ClearResult();
  });
  connect(m_programButton, &QPushButton::clicked, this, &CFlashgateDlg::OnProgram);
  connect(m_resetButton, &QPushButton::clicked, this, &CFlashgateDlg::OnReset);
}

void CFlashgateDlg::ResetControls() {
  LockTarget(false);
  m_programButton->setEnabled(false);
}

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
  if (!m_deviceIp->Address()) {
    m_deviceIp->Field(0)->setFocus();
  } else if (m_programButton->isEnabled()) {
    m_programButton->setFocus();
  } else {
    m_loadButton->setFocus();
  }
}

void CFlashgateDlg::Post(CNotification notification) {
  QMetaObject::invokeMethod(
      this,
      [this, note = std::move(notification)] {
        m_sequence.OnNotification(note);
        ObservePhase();
      },
      Qt::QueuedConnection);
}

// The sequence changes phase only while it handles a notification or starts.
void CFlashgateDlg::ObservePhase() {
  if (!m_phases) return;
  if (const auto ended = m_phases->Observe(m_sequence.State())) m_spans.push_back(*ended);
}

void CFlashgateDlg::AppendLog(const std::string& text) {
  m_log += text;
  m_log += FormatMessage("\n");
  m_logEdit->appendPlainText(FromUtf8(text));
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

void CFlashgateDlg::EnableProgram(bool enable) { m_programButton->setEnabled(enable); }

std::optional<std::uint32_t> CFlashgateDlg::ReadDeviceAddress(std::string& why) { return m_deviceIp->Address(why); }

void CFlashgateDlg::StartProgressTimer() { m_progressTimer.start(); }

void CFlashgateDlg::LockTarget(bool locked) {
  m_deviceIp->setEnabled(!locked);
  m_loadButton->setEnabled(!locked);
  setAcceptDrops(!locked);
}

void CFlashgateDlg::ShowProgress(const QString& phase, double fraction) {
  m_progress->setFormat(phase + QStringLiteral(" %p%"));
  m_progress->setValue(static_cast<int>(fraction * kProgressSteps));
}

void CFlashgateDlg::OnTimer() {
  const CRunProgress progress = m_sequence.Progress();
  if (progress.phase == ERunPhase::None) return;
  ShowProgress(QString::fromStdString(PhaseLabel(progress.phase)), Fraction(progress));
}

void CFlashgateDlg::StartRun(ECommand command) {
  m_record = CDeviceResult{};
  m_record.command = command;
  m_record.device = m_deviceIp->Text().toStdString();
  m_record.startedAt = std::chrono::system_clock::now();
  if (SendsFile(command)) {
    m_record.file = m_link.FilePath();
    m_record.range = m_link.FileRange();
  }
  m_phases.emplace(CPhaseTimer::Clock::now());
  m_spans.clear();
  ClearResult();
  m_runClock.start();
}

void CFlashgateDlg::RunEnded(ERunOutcome outcome) {
  ObservePhase();
  Record(outcome);
  m_lastOutcome = outcome;
  m_progressTimer.stop();
  LockTarget(false);
  ShowResult(outcome);
  // A question about closing during a run no longer stands once the run is over.
  if (m_closeQuestion != nullptr) m_closeQuestion->done(QMessageBox::No);
  if (m_programButton->isEnabled()) m_programButton->setFocus();
  // An operator working in another window learns that the run is over.
  if (!isActiveWindow()) QApplication::alert(this);
  if (QSettings().value(QStringLiteral("sound"), false).toBool()) QApplication::beep();
}

// Nothing on screen may speak of an earlier state: a new file, another address or a failed load
// takes the last result away.
void CFlashgateDlg::ClearResult() {
  m_lastOutcome.reset();
  m_result->clear();
  m_result->setStyleSheet(QString());
  m_progress->setValue(0);
  m_progress->setFormat(QString());
  setWindowTitle(QString::fromLatin1(kDialogTitle));
}

// The file is flashed as it was loaded; if its bytes on disk are no longer those, flashing the
// loaded copy would put on the unit what the operator no longer has in front of them.
bool CFlashgateDlg::FileIsAsLoaded() {
  const std::string path = m_link.FilePath();
  std::string error;
  CFileText file;
  const bool same = file.Open(path, error) && Sha256Hex(file.Text()) == m_link.FileSha256();
  if (same) return true;
  AppendLog(error.empty() ? fmt::format("{} has changed on disk since it was loaded; it was not flashed", path)
                          : fmt::format("{} cannot be read again ({}); it was not flashed", path, error));
  if (m_askReload(this, QString::fromStdString(path))) LoadFirmwareFile(QString::fromStdString(path));
  return false;
}

// The window's runs go into the same history, through the same record, as the command line's.
// A run refused before anything was sent (no file, no address) had no device to record.
void CFlashgateDlg::Record(ERunOutcome outcome) {
  if (outcome == ERunOutcome::InvalidInput || !m_phases) return;
  FillResult(m_record, outcome, m_sequence, m_link.Stats(), m_spans,
             static_cast<double>(m_runClock.elapsed()) / 1000.0);
  if (!m_history) {
    m_history.emplace(DefaultHistoryPath(), false, [this](const std::string& warning) { AppendLog(warning); });
    std::string ignored;
    m_history->Open(ignored);
  }
  m_history->Ended(m_record, m_link.FileSha256());
  m_phases.reset();
}

void CFlashgateDlg::ShowResult(ERunOutcome outcome) {
  const bool success = IsSuccess(outcome);
  // A failure never leaves a full bar beside it.
  m_progress->setFormat(success ? QStringLiteral("Done %p%") : QStringLiteral("Failed"));
  m_progress->setValue(success ? kProgressSteps : 0);
  COutcomeFacts facts;
  facts.report = m_sequence.Report();
  facts.detail = m_sequence.FailureDetail();
  facts.loaderVersion = m_sequence.LoaderVersion();
  const std::string text = WindowResultText(outcome, facts, static_cast<double>(m_runClock.elapsed()) / 1000.0);
  m_result->setText(FromUtf8(text));
  // The title carries the result too, for a window seen only in a task bar.
  const std::string headline = text.substr(0, text.find_first_of(":;("));
  setWindowTitle(FromUtf8((success ? "\u2713 " : "\u2717 ") + headline + " \u2014 " + kDialogTitle));
  m_result->setStyleSheet(success ? QStringLiteral("QLabel { background: #1e7b34; color: white; padding: 4px; font-weight: bold; }")
                                  : QStringLiteral("QLabel { background: #b3261e; color: white; padding: 4px; font-weight: bold; }"));
}

QString CFlashgateDlg::LastFolder() const {
  const QString file = QSettings().value(QString::fromLatin1(kSettingsFile)).toString();
  return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

void CFlashgateDlg::OnLoadFirmware() {
  if (m_sequence.IsRunActive()) return;
  const QString path = m_chooseFile(this, LastFolder());
  if (path.isEmpty()) return;  // cancelled: the file loaded before stays, and so does Program
  LoadFirmwareFile(path);
}

void CFlashgateDlg::LoadFirmwareFile(const QString& path) {
  if (m_sequence.IsRunActive()) return;
  ClearResult();
  if (!m_sequence.LoadFirmware(path.toStdString())) return;
  QSettings().setValue(QString::fromLatin1(kSettingsFile), QFileInfo(path).absoluteFilePath());
  FocusFirstControl();
}

bool CFlashgateDlg::SetDeviceAddress(const QString& dotted) {
  std::string why;
  if (m_deviceIp->SetText(dotted, why)) return true;
  AppendLog(why);
  return false;
}

void CFlashgateDlg::OnProgram() {
  if (m_sequence.IsRunActive()) return;
  if (m_link.HasFile() && !FileIsAsLoaded()) return;
  StartRun(ECommand::Program);
  m_sequence.OnProgram();
  ObservePhase();
  if (!m_sequence.IsRunActive()) return;
  LockTarget(true);
  QSettings().setValue(QString::fromLatin1(kSettingsAddress), m_deviceIp->Text());
  StartProgressTimer();
  OnTimer();  // the phase shows at once, not a tick later
}

void CFlashgateDlg::OnReset() {
  if (m_sequence.IsRunActive()) return;
  StartRun(ECommand::Reset);
  m_sequence.OnReset();
  ObservePhase();
  if (m_sequence.IsRunActive()) LockTarget(true);
}

void CFlashgateDlg::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* dropped = event->mimeData();
  if (!m_sequence.IsRunActive() && dropped->hasUrls() && dropped->urls().size() == 1 &&
      dropped->urls().first().isLocalFile()) {
    // The file is read, never taken: a file manager must not delete it as after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
}

void CFlashgateDlg::dropEvent(QDropEvent* event) {
  if (m_sequence.IsRunActive() || !event->mimeData()->hasUrls()) return;
  LoadFirmwareFile(event->mimeData()->urls().first().toLocalFile());
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CFlashgateDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses a focused button and nothing else: in the address field or the log it must
  // not close the window, which could abort a flash half way.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) button->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool CFlashgateDlg::ConfirmClose() {
  if (!m_sequence.IsRunActive()) return true;
  QMessageBox question(QMessageBox::Question, QString::fromLatin1(kDialogTitle),
                       QStringLiteral("The device is being programmed. Closing now leaves it in its boot loader "
                                      "without a verified application.\n\nClose anyway?"),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  m_closeQuestion = &question;
  const int answer = question.exec();
  m_closeQuestion = nullptr;
  // A run that ended while the question was open answered it: there is nothing left to lose.
  return answer == QMessageBox::Yes && m_sequence.IsRunActive();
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
