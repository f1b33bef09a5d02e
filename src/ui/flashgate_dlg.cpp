#include "ui/flashgate_dlg.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/ipv4_edit.h"
#include "sequence/message_format.h"

namespace flashgate {

CFlashgateDlg::CFlashgateDlg(CSequenceTiming timing, QWidget* parent)
    : QDialog(parent), m_sequence(*this, timing) {
  setWindowTitle(QString::fromLatin1(kDialogTitle));
  setWindowIcon(QIcon(QStringLiteral(":/flashgate/flashgate.svg")));
  BuildControls();
  m_progressTimer.setInterval(kProgressPeriodMs);
  connect(&m_progressTimer, &QTimer::timeout, this, &CFlashgateDlg::OnTimer);
  ResetControls();
}

CFlashgateDlg::~CFlashgateDlg() {
  // The worker posts to this window: stop it before any member goes.
  m_sequence.Link().StopWorker();
  m_sequence.Link().ClosePort();
}

void CFlashgateDlg::BuildControls() {
  // Created in the order of the tab chain: Load Firmware first.
  m_loadButton = new QPushButton(QStringLiteral("Load Firmware"), this);
  m_progress = new QProgressBar(this);
  m_progress->setTextVisible(false);
  m_logEdit = new QPlainTextEdit(this);
  m_logEdit->setReadOnly(true);
  m_logEdit->setMinimumHeight(160);
  m_programButton = new QPushButton(QStringLiteral("Program"), this);
  m_deviceIp = new CIpv4Edit(this);
  auto* label = new QLabel(QStringLiteral("KT84LINK IP "), this);
  m_resetButton = new QPushButton(QStringLiteral("Reset"), this);
  m_resetButton->hide();
  auto* hint = new QLabel(QStringLiteral("(Factory IP: %1)").arg(QString::fromLatin1(kFactoryAddress)), this);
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
  layout->addWidget(m_logEdit, 1);

  setTabOrder(m_loadButton, m_programButton);
  setTabOrder(m_programButton, m_deviceIp->Field(0));
  for (int i = 0; i < 3; ++i) setTabOrder(m_deviceIp->Field(i), m_deviceIp->Field(i + 1));
  setTabOrder(m_deviceIp->Field(3), m_logEdit);
  m_loadButton->setFocus();

  connect(m_loadButton, &QPushButton::clicked, this, &CFlashgateDlg::OnLoadFirmware);
  connect(m_programButton, &QPushButton::clicked, this, &CFlashgateDlg::OnProgram);
  connect(m_resetButton, &QPushButton::clicked, this, &CFlashgateDlg::OnReset);
}

void CFlashgateDlg::ResetControls() {
  m_loadButton->setEnabled(true);  // never disabled: a load during a run is refused instead
  m_programButton->setEnabled(false);
}

void CFlashgateDlg::Post(CNotification notification) {
  QMetaObject::invokeMethod(
      this, [this, note = std::move(notification)] { m_sequence.OnNotification(note); }, Qt::QueuedConnection);
}

void CFlashgateDlg::AppendLog(const std::string& text) {
  m_log += text;
  m_log += FormatMessage("\n");
  m_logEdit->appendPlainText(QString::fromStdString(text));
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

std::optional<std::uint32_t> CFlashgateDlg::ReadDeviceAddress() { return m_deviceIp->Address(); }

void CFlashgateDlg::StartProgressTimer() { m_progressTimer.start(); }

void CFlashgateDlg::OnTimer() {
  std::uint32_t position = 0;
  std::uint32_t range = 0;
  if (!m_sequence.Link().GetProgress(position, range)) return;
  // The whole range, not its low 16 bits: a large file still fills the bar exactly.
  const int maximum = static_cast<int>(std::min<std::uint32_t>(range, INT32_MAX));
  m_progress->setRange(0, maximum);
  m_progress->setValue(static_cast<int>(std::min<std::uint32_t>(position, static_cast<std::uint32_t>(maximum))));
}

void CFlashgateDlg::OnLoadFirmware() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Firmware"), QString(),
                                                    QStringLiteral("Hex File (*.hex)"));
  if (path.isEmpty()) {
    if (m_sequence.IsRunActive()) return;  // the run keeps its file and its disabled Program
    AppendLog(kLogHexLoadFailed);
    EnableProgram(false);
    return;
  }
  LoadFirmwareFile(path);
}

void CFlashgateDlg::LoadFirmwareFile(const QString& path) { m_sequence.LoadFirmware(path.toStdString()); }

void CFlashgateDlg::SetDeviceAddress(const QString& dotted) { m_deviceIp->SetText(dotted); }

void CFlashgateDlg::OnProgram() { m_sequence.OnProgram(); }

void CFlashgateDlg::OnReset() { m_sequence.OnReset(); }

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
  return QMessageBox::question(this, windowTitle(),
                               QStringLiteral("The device is being programmed. Closing now leaves it in its boot "
                                              "loader without a verified application.\n\nClose anyway?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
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
