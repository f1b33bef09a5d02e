// SPDX-License-Identifier: Apache-2.0
// CFlashgateDlg: the tool's one window. Address, "Load Firmware", "Program" (and the hidden
// "Reset"), the progress bar, a result line and the log. It shows the programming sequence and
// feeds it the engine's notifications as queued calls on its own thread. While a run is active
// its target is locked: the address, Load and dropping a file are refused. The last file and
// address are remembered between starts.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "run/run_history.h"
#include "protocol/loader_link.h"
#include "run/phase_timer.h"
#include "sequence/program_sequence.h"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;

namespace flashgate {

class CIpv4Edit;

// The title names the tool; a fixed loader version there would be wrong for every other loader.
inline constexpr const char* kDialogTitle = "Flashgate";
// Shown in the hint only; nothing is ever sent to it unless an operator types it.
inline constexpr const char* kFactoryAddress = "192.0.2.84";
inline constexpr int IDT_PROGRESS = 2;
inline constexpr int kProgressPeriodMs = 300;
inline constexpr const char* kFileFilters = "Intel HEX (*.hex *.ihx *.HEX);;All files (*)";

class CFlashgateDlg : public QDialog, public CSequenceWindow, public CNotifyTarget {
  Q_OBJECT

 public:
  // Asks for a firmware file, starting in a folder; empty when the user cancels.
  using FileChooser = std::function<QString(QWidget* parent, const QString& folder)>;
  // Asks whether to load the file again, now that it changed on disk; true: reload.
  using ReloadQuestion = std::function<bool(QWidget* parent, const QString& path)>;

  explicit CFlashgateDlg(CSequenceTiming timing = {}, QWidget* parent = nullptr);
  ~CFlashgateDlg() override;

  // CSequenceWindow
  void AppendLog(const std::string& text) override;
  void ClearLog() override;
  void EnableProgram(bool enable) override;
  std::optional<std::uint32_t> ReadDeviceAddress(std::string& why) override;
  void StartProgressTimer() override;
  CNotifyTarget& NotifyTarget() override { return *this; }
  void RunEnded(ERunOutcome outcome) override;

  // CNotifyTarget: any thread.
  void Post(CNotification notification) override;

  // Restores the last address and, unless another is named, the last file (a file that is
  // gone is reported, not used).
  void RestoreSettings(bool file = true);
  void LoadFirmwareFile(const QString& path);
  // False, with the reason in the log, when the text is not one device's address.
  bool SetDeviceAddress(const QString& dotted);
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  void SetReloadQuestion(ReloadQuestion question) { m_askReload = std::move(question); }
  // Where the keyboard starts: the address when none is known, Program when both are.
  void FocusFirstControl();

  const std::string& Log() const { return m_log; }
  std::optional<ERunOutcome> LastOutcome() const { return m_lastOutcome; }
  CProgramSequence& Sequence() { return m_sequence; }

  QPushButton* LoadButton() const { return m_loadButton; }
  QPushButton* ProgramButton() const { return m_programButton; }
  QPushButton* ResetButton() const { return m_resetButton; }
  QProgressBar* ProgressBar() const { return m_progress; }
  QLabel* ResultLine() const { return m_result; }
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
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void ResetControls();
  void ShowLogEnd();
  bool ConfirmClose();
  void StartRun(ECommand command);
  void LockTarget(bool locked);
  void ShowResult(ERunOutcome outcome);
  void ClearResult();
  bool FileIsAsLoaded();
  void ObservePhase();
  void Record(ERunOutcome outcome);
  void ShowProgress(const QString& phase, double fraction);
  QString LastFolder() const;

  CIpv4Edit* m_deviceIp = nullptr;
  QPushButton* m_loadButton = nullptr;
  QPushButton* m_programButton = nullptr;
  QPushButton* m_resetButton = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_result = nullptr;
  QPlainTextEdit* m_logEdit = nullptr;
  QTimer m_progressTimer;
  QElapsedTimer m_runClock;
  FileChooser m_chooseFile;
  ReloadQuestion m_askReload;
  QMessageBox* m_closeQuestion = nullptr;  // open while a close waits for an answer
  std::string m_log;
  std::optional<ERunOutcome> m_lastOutcome;
  CLoaderLink m_link;
  CProgramSequence m_sequence;
  // This run's record, for the history: what it is, when it began, its phases so far.
  CDeviceResult m_record;
  std::optional<CPhaseTimer> m_phases;
  std::vector<CPhaseSpan> m_spans;
  std::optional<CRunHistory> m_history;  // opened at the first run that ends
};

}  // namespace flashgate
