// CFlashgateDlg: the tool's one window. Address, "Load Firmware", "Program" (and the hidden
// "Reset"), the progress bar and the log. It shows the programming sequence and feeds it the
// engine's notifications as queued calls on its own thread.
#pragma once

#include <QDialog>
#include <QTimer>
#include <optional>
#include <string>

#include "sequence/program_sequence.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace flashgate {

class CIpv4Edit;

inline constexpr const char* kDialogTitle = "Valtoro KT84LINK Boot Loader 1.2";
// Shown in the hint only; nothing is ever sent to it unless an operator types it.
inline constexpr const char* kFactoryAddress = "192.0.2.84";
inline constexpr int IDT_PROGRESS = 2;
inline constexpr int kProgressPeriodMs = 300;

class CFlashgateDlg : public QDialog, public CSequenceWindow, public CNotifyTarget {
  Q_OBJECT

 public:
  explicit CFlashgateDlg(CSequenceTiming timing = {}, QWidget* parent = nullptr);
  ~CFlashgateDlg() override;

  // CSequenceWindow
  void AppendLog(const std::string& text) override;
  void ClearLog() override;
  void EnableProgram(bool enable) override;
  std::optional<std::uint32_t> ReadDeviceAddress() override;
  void StartProgressTimer() override;
  CNotifyTarget& NotifyTarget() override { return *this; }
  void RunEnded(ERunOutcome outcome) override { m_lastOutcome = outcome; }

  // CNotifyTarget: any thread.
  void Post(CNotification notification) override;

  void LoadFirmwareFile(const QString& path);
  void SetDeviceAddress(const QString& dotted);
  const std::string& Log() const { return m_log; }
  std::optional<ERunOutcome> LastOutcome() const { return m_lastOutcome; }
  CProgramSequence& Sequence() { return m_sequence; }

  QPushButton* LoadButton() const { return m_loadButton; }
  QPushButton* ProgramButton() const { return m_programButton; }
  QPushButton* ResetButton() const { return m_resetButton; }
  QProgressBar* ProgressBar() const { return m_progress; }
  QPlainTextEdit* LogBox() const { return m_logEdit; }
  CIpv4Edit* DeviceIp() const { return m_deviceIp; }

 public slots:
  void OnLoadFirmware();
  void OnProgram();
  void OnReset();
  void OnTimer();
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void ResetControls();
  void ShowLogEnd();
  bool ConfirmClose();

  CIpv4Edit* m_deviceIp = nullptr;
  QPushButton* m_loadButton = nullptr;
  QPushButton* m_programButton = nullptr;
  QPushButton* m_resetButton = nullptr;
  QProgressBar* m_progress = nullptr;
  QPlainTextEdit* m_logEdit = nullptr;
  QTimer m_progressTimer;
  std::string m_log;
  std::optional<ERunOutcome> m_lastOutcome;
  CProgramSequence m_sequence;
};

}  // namespace flashgate
