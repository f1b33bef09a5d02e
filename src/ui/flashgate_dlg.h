// SPDX-License-Identifier: Apache-2.0
// CFlashgateDlg: the tool's one window, its widgets and their wiring. The address and the unit's
// identity, "Load Firmware" with a card of what will be flashed, "Program", the units' table,
// the progress of the run, a result tile and the log. Runs go through the run driver, as the
// command line's do, on the file loaded as the command line loads it (run/firmware_load); the
// units are the Qt-free CUnitTable (one unit is a table of one row), which the table and the
// tile show, in words from run/window_words. While a run is active its targets are locked: the
// address, the list, Load and dropping a file are refused; the Unit field stays ready for the
// next serial, which waits there for the next run. Whatever changes a target takes the last
// result off the screen.
//
// Two ways to work, and the window says which: one unit (address, unit, Program), or a list of
// units (the table; Program says how many). With a list the address is disabled, and a serial
// with Enter names the selected row's unit; it never starts the list. Stop (or Escape) stops a
// run; Escape never closes the window, and closing asks only while a run goes on.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image/hex_image_file.h"
#include "run/device_result.h"
#include "run/device_targets.h"
#include "ui/failure_advice.h"
#include "run/run_driver.h"
#include "station/run_history.h"
#include "station/station_run.h"
#include "run/run_reporter.h"
#include "ui/unit_captures.h"
#include "ui/unit_table.h"
#include "sequence/sequence_timing.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace flashgate {

class CDeviceTable;
class CHistoryView;
class CIpv4Edit;
class CResultTile;
class CShiftView;

// The title names the tool; a fixed loader version there would be wrong for every other loader.
inline constexpr const char* kDialogTitle = "Flashgate";
// Shown in the hint only; nothing is ever sent to it unless an operator types it.
inline constexpr const char* kFactoryAddress = "192.0.2.84";
// A release file is taken wherever a HEX file is.
inline constexpr const char* kFileFilters =
    QT_TRANSLATE_NOOP("flashgate::CFlashgateDlg", "Firmware (*.hex *.ihx *.HEX *.fgrel);;Intel HEX (*.hex *.ihx *.HEX);;"
                                                  "Release file (*.fgrel);;All files (*)");
// How often the window lets the run driver handle what the devices' engines posted.
inline constexpr int kStepPeriodMs = 10;
// Below this available height (logical pixels) the log starts folded away.
inline constexpr int kRoomForTheLog = 800;

class CFlashgateDlg : public QDialog, public CRunReporter {
  Q_OBJECT

 public:
  // Asks for a file, starting in a folder; empty when the user cancels.
  using FileChooser = std::function<QString(QWidget* parent, const QString& folder)>;
  // Asks whether to load the file again, now that it changed on disk; true: reload.
  using ReloadQuestion = std::function<bool(QWidget* parent, const QString& path)>;
  // Asks for units as text (a pasted list, a range); empty when the user cancels.
  using UnitsQuestion = std::function<QString(QWidget* parent)>;
  // Shows a failure that needs the operator's eye (a socket that cannot be made).
  using ErrorBox = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
  // Asks a yes-or-no question whose safe answer is no (clearing results, programming a unit
  // again); true: yes.
  using Confirm = std::function<bool(QWidget* parent, const QString& question)>;
  // Asks whether a list file replaces the list of `units` or is added to it.
  enum class EListLoad { Replace, Add, Cancel };
  using ListLoadQuestion = std::function<EListLoad(QWidget* parent, std::size_t units)>;

  explicit CFlashgateDlg(CSequenceTiming timing = {}, QWidget* parent = nullptr);
  ~CFlashgateDlg() override;

  void AppendLog(const std::string& text);
  void ClearLog();

  // Restores the last address and, unless another is named, the last file (a file that is
  // gone is reported, not used).
  void RestoreSettings(bool file = true);
  void LoadFirmwareFile(const QString& path);
  // False, with the reason in the log, when the text is not one device's address.
  bool SetDeviceAddress(const QString& dotted);
  // Adds units to the list, in the --devices format or as a range ("127.0.0.11-26"): all or,
  // with the reason shown, none.
  bool AddUnits(const QString& text, const QString& label = QStringLiteral("pasted"));
  // replace: the file's units take the list's place; else they are added to it.
  bool LoadDeviceList(const QString& path, bool replace = false);
  void SetJobs(unsigned jobs) { m_jobs = std::max(1u, jobs); }
  // Every unit must be traced: a run whose history cannot be written sends nothing (as the
  // command line's --require-history). Also the setting "requireHistory".
  void SetRequireHistory(bool require) { m_requireHistory = require; }
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  void SetListChooser(FileChooser chooser) { m_chooseList = std::move(chooser); }
  void SetReloadQuestion(ReloadQuestion question) { m_askReload = std::move(question); }
  void SetUnitsQuestion(UnitsQuestion question) { m_askUnits = std::move(question); }
  void SetErrorBox(ErrorBox box) { m_showError = std::move(box); }
  void SetConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
  void SetListLoadQuestion(ListLoadQuestion question) { m_askListLoad = std::move(question); }
  // Where the keyboard starts: the address when none is known, else the unit's field.
  void FocusFirstControl();

  const std::string& Log() const { return m_log; }
  bool IsRunActive() const { return m_run != nullptr; }
  // The last run's outcome when it had one unit; its summary in any case.
  std::optional<ERunOutcome> LastOutcome() const { return m_lastOutcome; }
  const std::optional<CRunSummary>& LastSummary() const { return m_lastSummary; }
  const std::vector<CTarget>& Units() const { return m_list; }
  const CUnitTable& UnitTable() const { return m_units; }

  QPushButton* LoadButton() const { return m_loadButton; }
  QPushButton* ProgramButton() const { return m_programButton; }
  QPushButton* RetryButton() const { return m_retryButton; }
  QPushButton* StopButton() const { return m_stopButton; }
  CShiftView* Shift() const { return m_shift; }
  QPushButton* ResetButton() const { return m_resetButton; }
  QPushButton* AddButton() const { return m_addButton; }
  QPushButton* HistoryButton() const { return m_historyButton; }
  QProgressBar* ProgressBar() const { return m_progress; }
  QLabel* StatusLine() const { return m_status; }
  QFrame* ResultTile() const;
  QLabel* ResultLine() const;
  QLabel* ResultDetail() const;
  QLabel* ResultHeadline() const;
  QLabel* AddressNote() const { return m_addressNote; }
  QLabel* EnterHint() const { return m_enterHint; }
  QLabel* FileCard() const { return m_fileCard; }
  QPlainTextEdit* LogBox() const { return m_logEdit; }
  QToolButton* LogToggle() const { return m_logToggle; }
  QCheckBox* SoundSwitch() const { return m_soundSwitch; }
  CIpv4Edit* DeviceIp() const { return m_deviceIp; }
  QLineEdit* UnitField() const { return m_unitEdit; }
  CDeviceTable* Table() const { return m_table; }

  // CRunReporter: on this window's thread, from Step.
  void DeviceStarted(std::size_t device) override;
  void Log(std::size_t device, const std::string& text) override;
  void PhaseBegan(std::size_t device, ERunPhase phase) override;
  void PhaseEnded(std::size_t, const CPhaseSpan&) override {}
  void Progress(std::size_t device, const CRunProgress& progress) override;
  void DeviceEnded(const CDeviceResult& result) override;
  void RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) override;

 public slots:
  void OnLoadFirmware();
  void OnProgram();
  void OnRetryFailed();
  void OnReset();
  void OnAddUnit();
  void OnAddUnits();
  void OnLoadList();
  void OnClearList();
  void OnHistory();
  void OnStop();
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void FitScreen();
  QLayout* BuildTargetRows();
  QLayout* BuildButtonRows();
  void ConnectControls();
  void ShowLogEnd();
  bool ConfirmClose();
  std::optional<CTarget> EnteredTarget();
  void OnUnitEntered();
  void NameSelectedUnit();
  void ShowTargetMode();
  bool RunTiming(CSequenceTiming& timing);
  // The station's name in the run's rows: the setting station, else FLASHGATE_STATION, else the
  // host's; one that cannot name a station refuses the run.
  bool NameStation();
  CStationRequest RunRequest(ECommand command, std::vector<CTarget> targets, const CSequenceTiming& timing);
  // Nothing was sent: the log, the tile and the title say why.
  void RefuseRun(const std::string& why);
  // Each unit's last capture, where the setting captureUnits asks for them (captureKeep: how
  // many units' captures the state folder keeps, 200 by default).
  void KeepCaptures(CStationRequest& request);
  void EndCapture(const CDeviceResult& result);
  bool ConfirmDowngrade(const CDeviceResult& result, const CHigherVersion& higher);
  std::string CentralAddress() const;
  bool ConfirmSeenBefore(const CTarget& target);
  CUnitPast PastOf(const CUnitTable::CRow& row) const;
  bool RefuseUnits(const std::string& error);
  void ShowLoadFailure(const QString& path, const std::string& why);
  void ShowFileChanged(const std::string& before);
  void StartRun(ECommand command, std::vector<std::size_t> rows);
  void ShowRunTitle(ECommand command, const std::vector<CTarget>& targets);
  void CountAttempt(const std::vector<CTarget>& targets);
  void ListBegun();
  void Step();
  void ShowSocketFailure();
  void FinishRun();
  void StopRun();
  void LockTarget(bool locked);
  void TargetsChanged();
  // Says under the Unit field what Enter and Retry will program.
  void ShowEnterHint();
  // After a dialog of its own closed: the window is active again, the Unit field focused, so
  // the next key is its own, with a window manager or without.
  void RegainFocus();
  void ShowFileCard();
  void ShowOneDeviceProgress(const CRunProgress& progress);
  void ShowRunProgress();
  void ShowResult();
  void ClearResult();
  void NoteAddress(const QString& why);
  bool FileIsAsLoaded();
  QString LastFolder() const;
  int RowOf(std::size_t device) const { return static_cast<int>(m_units.RowOf(device)); }

  CIpv4Edit* m_deviceIp = nullptr;
  QLabel* m_addressNote = nullptr;
  QLabel* m_enterHint = nullptr;
  QLineEdit* m_unitEdit = nullptr;
  QPushButton* m_addButton = nullptr;
  QPushButton* m_addUnitsButton = nullptr;
  QPushButton* m_loadListButton = nullptr;
  QPushButton* m_clearListButton = nullptr;
  QPushButton* m_loadButton = nullptr;
  QLabel* m_fileCard = nullptr;
  QPushButton* m_programButton = nullptr;
  QPushButton* m_retryButton = nullptr;
  QPushButton* m_resetButton = nullptr;
  QPushButton* m_historyButton = nullptr;
  QPushButton* m_stopButton = nullptr;
  CShiftView* m_shift = nullptr;
  CHistoryView* m_historyView = nullptr;  // open while History is shown
  QProgressBar* m_progress = nullptr;
  QLabel* m_status = nullptr;
  CResultTile* m_tile = nullptr;
  CDeviceTable* m_table = nullptr;
  QPlainTextEdit* m_logEdit = nullptr;
  QToolButton* m_logToggle = nullptr;
  QCheckBox* m_soundSwitch = nullptr;
  QScrollArea* m_page = nullptr;
  FileChooser m_chooseFile;
  FileChooser m_chooseList;
  ReloadQuestion m_askReload;
  UnitsQuestion m_askUnits;
  ErrorBox m_showError;
  Confirm m_confirm;
  ListLoadQuestion m_askListLoad;
  QMessageBox* m_closeQuestion = nullptr;  // open while a close waits for an answer
  std::string m_log;

  static constexpr int kProgressSteps = 1000;
  CSequenceTiming m_timing;
  unsigned m_jobs = kDefaultJobs;
  CHexImageFile m_file;
  CReleaseInfo m_release;  // what the loaded file released, where it is a release file
  std::vector<CTarget> m_list;  // the list of units; empty: the unit in the address and unit fields
  // The rows shown and run: the list, or the one unit entered; their results, by row.
  CUnitTable m_units;

  // The run under way, stepped by a timer.
  std::unique_ptr<CStationRun> m_run;
  QTimer m_stepTimer;
  bool m_socketFailed = false;  // a device of this step could not make its socket
  std::chrono::steady_clock::time_point m_phaseBegan{};
  ECommand m_command = ECommand::Program;
  QElapsedTimer m_runClock;
  // Sends the rows to the line's history, where one is named (FLASHGATE_HISTORY_URL or the
  // setting "historyUrl"), between runs too; made anew when the address changes.
  CLineOutbox m_outbox;
  std::unique_ptr<CUnitCaptures> m_captures;
  bool m_requireHistory = false;
  // The Unit field as the run began, emptied for the next serial meanwhile; given back for a retry.
  QString m_runUnitText;
  // One unit run again after a failure is the same unit's next attempt.
  std::string m_failedTarget;  // "address unit" of the last one-unit run that failed
  bool m_failedOnMismatch = false;  // and whether the device's CRC did not match
  std::string m_runTarget;
  int m_attempt = 1;
  // Serials programmed again after the question of a unit seen before: not asked twice.
  std::set<std::string> m_confirmedUnits;
  // The run's units whose downgrade the operator declined, by their index in the run.
  // with when its higher version was given, in local time.
  std::map<std::size_t, std::pair<CHigherVersion, std::string>> m_declined;

  std::optional<ERunOutcome> m_lastOutcome;
  std::optional<CRunSummary> m_lastSummary;
};

}  // namespace flashgate
