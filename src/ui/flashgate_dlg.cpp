// SPDX-License-Identifier: Apache-2.0
#include "ui/flashgate_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "image/file_text.h"
#include "run/failure_advice.h"
#include "run/outcome_table.h"
#include "sequence/device_address.h"
#include "sequence/log_texts.h"
#include "sequence/message_format.h"
#include "sequence/program_sequence.h"
#include "sequence/verify_report.h"
#include "ui/device_table.h"
#include "ui/history_view.h"
#include "ui/ipv4_edit.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSettingsFile = "lastFile";
constexpr const char* kSettingsAddress = "address";
constexpr int kProgressSteps = 1000;
// The result is read from across a workbench: its headline is this many times the log's size.
constexpr double kTileScale = 3.0;

QString Q(const std::string& text) { return QString::fromStdString(text); }

double FractionOf(const CRunProgress& progress) {
  if (progress.unit != EProgressUnit::Bytes || progress.total == 0) return 0.0;
  return static_cast<double>(progress.done) / static_cast<double>(progress.total);
}

// A phase that waits for a reply shows that it waits, and says so when it is sending again.
std::string WaitText(const CRunProgress& progress) {
  std::string text = PhaseLabel(progress.phase);
  if (progress.unit == EProgressUnit::Sends && progress.done >= 2) {
    text += fmt::format(": no answer, sending again ({}/{})", progress.done, progress.total);
  }
  return text;
}

std::string Names(const CTarget& target) {
  return target.unit.empty() ? target.text : fmt::format("unit {} at {}", target.unit, target.text);
}

}  // namespace

CFlashgateDlg::CFlashgateDlg(CSequenceTiming timing, QWidget* parent) : QDialog(parent), m_timing(timing) {
  setWindowTitle(QString::fromLatin1(kDialogTitle));
  setWindowIcon(QIcon(QStringLiteral(":/flashgate/flashgate.svg")));
  setAcceptDrops(true);
  m_chooseFile = [](QWidget* owner, const QString& folder) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Load Firmware"), folder, QString::fromLatin1(kFileFilters));
  };
  m_chooseList = [](QWidget* owner, const QString& folder) {
    return QFileDialog::getOpenFileName(owner, QStringLiteral("Load a list of units"), folder,
                                        QStringLiteral("Lists of units (*.txt *.list);;All files (*)"));
  };
  m_askReload = [](QWidget* owner, const QString& path) {
    return QMessageBox::question(owner, QString::fromLatin1(kDialogTitle),
                                 QStringLiteral("%1 has changed on disk since it was loaded, so it was not flashed.\n\n"
                                                "Load it again?")
                                     .arg(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
  };
  m_askUnits = [](QWidget* owner) {
    return QInputDialog::getMultiLineText(owner, QStringLiteral("Add units"),
                                          QStringLiteral("One unit a line: an address, then its unit if it has one.\n"
                                                         "A range of the last octet adds each address: 127.0.0.11-26"));
  };
  BuildControls();
  m_stepTimer.setInterval(kStepPeriodMs);
  connect(&m_stepTimer, &QTimer::timeout, this, &CFlashgateDlg::Step);
  TargetsChanged();
  LockTarget(false);
  ShowFileCard();
  // Room for the tile, a few units and the log from the start, within a 1280x800 screen.
  resize(sizeHint().expandedTo(QSize(760, 720)));
}

// A run still under way is stopped, so no engine outlives the window its results go to.
CFlashgateDlg::~CFlashgateDlg() { StopRun(); }

void CFlashgateDlg::BuildControls() {
  m_loadButton = new QPushButton(QStringLiteral("&Load Firmware"), this);
  m_loadButton->setToolTip(QStringLiteral("Choose an Intel HEX file (or drop one on the window)"));
  m_fileCard = new QLabel(this);
  m_fileCard->setWordWrap(true);
  m_fileCard->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_fileCard->setAccessibleName(QStringLiteral("Firmware"));
  m_fileCard->setFrameShape(QFrame::StyledPanel);
  m_progress = new QProgressBar(this);
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_progress->setToolTip(QStringLiteral("How far the run has come"));
  m_status = new QLabel(this);
  m_status->setAccessibleName(QStringLiteral("Phase"));
  BuildResultTile();
  m_table = new CDeviceTable(this);
  m_table->setMinimumHeight(90);
  m_logEdit = new QPlainTextEdit(this);
  m_logEdit->setReadOnly(true);
  m_logEdit->setMinimumHeight(90);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(BuildTargetRows());
  layout->addWidget(m_loadButton);
  layout->addWidget(m_fileCard);
  layout->addLayout(BuildButtonRows());
  layout->addWidget(m_progress);
  layout->addWidget(m_status);
  layout->addWidget(m_tile);
  layout->addWidget(m_table, 2);
  layout->addWidget(m_logEdit, 1);

  // The tab chain follows the window from the top: the address, the unit, the list, Load,
  // the run's buttons, then the table and the log.
  QWidget* chain[] = {m_deviceIp->Field(0), m_deviceIp->Field(1), m_deviceIp->Field(2), m_deviceIp->Field(3),
                      m_unitEdit, m_addButton, m_addUnitsButton, m_loadListButton, m_clearListButton, m_loadButton,
                      m_programButton, m_retryButton, m_historyButton, m_table, m_logEdit};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) setTabOrder(chain[i], chain[i + 1]);
  ConnectControls();
}

QLayout* CFlashgateDlg::BuildTargetRows() {
  m_deviceIp = new CIpv4Edit(this);
  m_deviceIp->setToolTip(QStringLiteral("The IPv4 address of the KT84LINK to program; Enter programs it"));
  auto* label = new QLabel(QStringLiteral("KT84LINK &IP "), this);
  label->setBuddy(m_deviceIp->Field(0));
  auto* hint = new QLabel(QStringLiteral("(Factory IP: %1)").arg(QString::fromLatin1(kFactoryAddress)), this);
  m_addressNote = new QLabel(this);
  m_addressNote->setStyleSheet(QStringLiteral("QLabel { color: #b3261e; font-weight: bold; }"));
  m_addressNote->setAccessibleName(QStringLiteral("Address message"));
  m_unitEdit = new QLineEdit(this);
  m_unitEdit->setPlaceholderText(QStringLiteral("scan or type a serial"));
  m_unitEdit->setToolTip(QStringLiteral("The unit's identity for the history; a scanner's Enter programs it"));
  m_unitEdit->setMaxLength(64);
  auto* unitLabel = new QLabel(QStringLiteral("&Unit"), this);
  unitLabel->setBuddy(m_unitEdit);
  m_addButton = new QPushButton(QStringLiteral("&Add to list"), this);
  m_addButton->setToolTip(QStringLiteral("Add the address and unit above to the list of units to program"));
  m_addUnitsButton = new QPushButton(QStringLiteral("Add u&nits\u2026"), this);
  m_addUnitsButton->setToolTip(QStringLiteral("Paste a list of units, or enter a range such as 127.0.0.11-26"));
  m_loadListButton = new QPushButton(QStringLiteral("Load l&ist\u2026"), this);
  m_loadListButton->setToolTip(QStringLiteral("Load a list of units in the format of flashgate --devices"));
  m_clearListButton = new QPushButton(QStringLiteral("Clear list"), this);

  auto* grid = new QGridLayout;
  grid->addWidget(label, 0, 0);
  grid->addWidget(m_deviceIp, 0, 1);
  grid->addWidget(unitLabel, 0, 2);
  grid->addWidget(m_unitEdit, 0, 3);
  grid->addWidget(hint, 1, 1);
  grid->addWidget(m_addressNote, 2, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  auto* listRow = new QHBoxLayout;
  for (QPushButton* button : {m_addButton, m_addUnitsButton, m_loadListButton, m_clearListButton}) listRow->addWidget(button);
  listRow->addStretch(1);
  auto* rows = new QVBoxLayout;
  rows->addLayout(grid);
  rows->addLayout(listRow);
  return rows;
}

QLayout* CFlashgateDlg::BuildButtonRows() {
  m_programButton = new QPushButton(QStringLiteral("&Program"), this);
  m_programButton->setToolTip(QStringLiteral("Reboot each unit into its boot loader, erase, program, verify and start it"));
  m_retryButton = new QPushButton(QStringLiteral("&Retry"), this);
  m_retryButton->setToolTip(QStringLiteral("Run again on the units that failed, and only those"));
  m_resetButton = new QPushButton(QStringLiteral("Reset"), this);
  m_resetButton->hide();
  m_historyButton = new QPushButton(QStringLiteral("&History\u2026"), this);
  m_historyButton->setToolTip(QStringLiteral("The last runs, by unit, with export to CSV"));
  for (QPushButton* button : {m_loadButton, m_programButton, m_retryButton, m_resetButton, m_historyButton, m_addButton,
                              m_addUnitsButton, m_loadListButton, m_clearListButton}) {
    button->setAutoDefault(false);
  }
  auto* row = new QHBoxLayout;
  row->addWidget(m_programButton, 2);
  row->addWidget(m_retryButton, 1);
  row->addWidget(m_resetButton);
  row->addWidget(m_historyButton);
  return row;
}

void CFlashgateDlg::BuildResultTile() {
  m_tile = new QFrame(this);
  m_tile->setAccessibleName(QStringLiteral("Result"));
  m_tileIcon = new QLabel(m_tile);
  m_result = new QLabel(m_tile);
  m_result->setWordWrap(true);
  m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont big = m_result->font();
  big.setPointSizeF(big.pointSizeF() * kTileScale);
  big.setBold(true);
  m_result->setFont(big);
  m_resultDetail = new QLabel(m_tile);
  m_resultDetail->setWordWrap(true);
  m_resultDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* text = new QVBoxLayout;
  text->addWidget(m_result);
  text->addWidget(m_resultDetail);
  auto* layout = new QHBoxLayout(m_tile);
  layout->addWidget(m_tileIcon, 0, Qt::AlignTop);
  layout->addLayout(text, 1);
  m_tile->hide();
}

void CFlashgateDlg::ConnectControls() {
  connect(m_loadButton, &QPushButton::clicked, this, &CFlashgateDlg::OnLoadFirmware);
  connect(m_programButton, &QPushButton::clicked, this, &CFlashgateDlg::OnProgram);
  connect(m_retryButton, &QPushButton::clicked, this, &CFlashgateDlg::OnRetryFailed);
  connect(m_resetButton, &QPushButton::clicked, this, &CFlashgateDlg::OnReset);
  connect(m_addButton, &QPushButton::clicked, this, &CFlashgateDlg::OnAddUnit);
  connect(m_addUnitsButton, &QPushButton::clicked, this, &CFlashgateDlg::OnAddUnits);
  connect(m_loadListButton, &QPushButton::clicked, this, &CFlashgateDlg::OnLoadList);
  connect(m_clearListButton, &QPushButton::clicked, this, &CFlashgateDlg::OnClearList);
  connect(m_historyButton, &QPushButton::clicked, this, &CFlashgateDlg::OnHistory);
  // A result is about the target it was for: another address or unit makes it stale at once.
  connect(m_deviceIp, &CIpv4Edit::AddressChanged, this, [this] {
    m_addressNote->clear();
    if (m_units.empty()) TargetsChanged();
  });
  connect(m_deviceIp, &CIpv4Edit::Refused, this, &CFlashgateDlg::NoteAddress);
  connect(m_unitEdit, &QLineEdit::textEdited, this, [this] {
    if (m_units.empty()) TargetsChanged();
  });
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
  if (m_units.empty() && !m_deviceIp->Address()) {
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

// The table shows the units the next Program runs: the list, or the one unit entered.
void CFlashgateDlg::TargetsChanged() {
  ClearResult();
  std::vector<CTarget> shown = m_units;
  if (shown.empty()) {
    const QString text = m_deviceIp->Address() ? m_deviceIp->Text() : QString();
    shown.push_back({text.toStdString(), 0, m_unitEdit->text().trimmed().toStdString()});
  }
  m_rowTargets = shown;
  m_rowResults.assign(shown.size(), std::nullopt);
  m_table->SetTargets(shown);
  m_clearListButton->setEnabled(!m_units.empty() && !IsRunActive());
}

// Nothing on screen may speak of an earlier state: a new file, another address, unit or list,
// or a failed load takes the last result away.
void CFlashgateDlg::ClearResult() {
  m_lastOutcome.reset();
  m_lastSummary.reset();
  m_result->clear();
  m_resultDetail->clear();
  m_tile->setStyleSheet(QString());
  m_tile->hide();
  m_tile->setMinimumHeight(0);
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_status->clear();
  m_table->ClearResults();
  std::fill(m_rowResults.begin(), m_rowResults.end(), std::nullopt);
  m_retryButton->setEnabled(false);
  m_retryButton->setText(QStringLiteral("&Retry"));
  setWindowTitle(QString::fromLatin1(kDialogTitle));
}

void CFlashgateDlg::ShowFileCard() {
  if (!m_file.IsOpen()) {
    m_fileCard->setText(QStringLiteral("No firmware loaded: Load Firmware, or drop a HEX file here"));
    return;
  }
  const CHexSummary& summary = m_file.Summary();
  const CVerifyRange range = m_file.Range();
  CVerifyReport unchecked;
  unchecked.bootFlashBytes = summary.bootFlashBytes;
  unchecked.outsideBytes = summary.outsideBytes;
  const QFileInfo info(Q(m_file.Path()));
  std::string card = fmt::format("<b>{}</b> &nbsp; {} bytes on disk, {} data bytes<br>range 0x{:08X}, {} bytes, CRC 0x{:04X}",
                                 info.fileName().toHtmlEscaped().toStdString(), WithThousands(static_cast<std::uint64_t>(info.size())),
                                 WithThousands(summary.dataBytes), range.start, WithThousands(range.length), range.crc);
  card += unchecked.UncheckedBytes() > 0 ? "; " + UncheckedBytesText(unchecked) + " are sent but cannot be verified"
                                         : "; the device can verify every byte";
  m_fileCard->setText(Q(card));
  m_fileCard->setToolTip(info.absoluteFilePath());
}

// The file is flashed as it was loaded; if its bytes on disk are no longer those, flashing the
// loaded copy would put on the unit what the operator no longer has in front of them.
bool CFlashgateDlg::FileIsAsLoaded() {
  const std::string path = m_file.Path();
  std::string error;
  CFileText file;
  const bool same = file.Open(path, error) && Sha256Hex(file.Text()) == m_file.Sha256();
  if (same) return true;
  AppendLog(error.empty() ? fmt::format("{} has changed on disk since it was loaded; it was not flashed", path)
                          : fmt::format("{} cannot be read again ({}); it was not flashed", path, error));
  if (m_askReload(this, Q(path))) LoadFirmwareFile(Q(path));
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
  CHexImageFile loaded;
  const bool ok = loaded.Load(path.toStdString(), true);
  if (ok) {
    m_file = std::move(loaded);
    AppendLog(kLogHexLoaded);
    AppendLog(FileSummaryLine(m_file.Path(), m_file.Summary(), m_file.Range()));
    QSettings().setValue(QString::fromLatin1(kSettingsFile), QFileInfo(path).absoluteFilePath());
  } else {
    // A failed load leaves no file to flash: Program waits for one that loads.
    m_file = CHexImageFile{};
    AppendLog(kLogHexLoadFailed);
    AppendLog(loaded.LastError());
  }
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
  if (!AddTargetList(text.toStdString(), label.toStdString(), m_units, error)) {
    AppendLog(error + "; no unit was added");
    m_status->setText(Q(error + "; no unit was added"));
    return false;
  }
  TargetsChanged();
  return true;
}

bool CFlashgateDlg::LoadDeviceList(const QString& path) {
  CFileText file;
  std::string error;
  if (!file.Open(path.toStdString(), error)) {
    AppendLog(error);
    m_status->setText(Q(error));
    return false;
  }
  return AddUnits(Q(std::string(file.Text())), path);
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
  m_units.clear();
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
  std::vector<CTarget> targets = m_units;
  if (targets.empty()) {
    const auto entered = EnteredTarget();
    if (!entered) return;
    targets.push_back(*entered);
    m_rowTargets = targets;
    m_table->SetTargets(targets);
    m_rowResults.assign(1, std::nullopt);
  }
  if (!FileIsAsLoaded()) return;
  std::vector<int> rows(targets.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  if (m_units.empty()) QSettings().setValue(QString::fromLatin1(kSettingsAddress), m_deviceIp->Text());
  StartRun(ECommand::Program, std::move(targets), std::move(rows));
}

// Only the rows that did not succeed run again, each on its own target; the rest keep the
// result they had.
void CFlashgateDlg::OnRetryFailed() {
  if (IsRunActive() || !m_file.IsOpen() || !FileIsAsLoaded()) return;
  std::vector<CTarget> targets;
  std::vector<int> rows;
  for (std::size_t row = 0; row < m_rowResults.size(); ++row) {
    if (!m_rowResults[row] || IsSuccess(m_rowResults[row]->outcome)) continue;
    targets.push_back(m_rowTargets[row]);
    rows.push_back(static_cast<int>(row));
  }
  if (!targets.empty()) StartRun(m_command, std::move(targets), std::move(rows));
}

void CFlashgateDlg::OnReset() {
  if (IsRunActive()) return;
  const auto entered = EnteredTarget();
  if (!entered) return;
  m_rowTargets = {*entered};
  m_rowResults.assign(1, std::nullopt);
  m_table->SetTargets(m_rowTargets);
  StartRun(ECommand::Reset, {*entered}, {0});
}

void CFlashgateDlg::StartRun(ECommand command, std::vector<CTarget> targets, std::vector<int> rows) {
  ClearLog();
  m_lastOutcome.reset();
  m_lastSummary.reset();
  m_tile->hide();
  m_command = command;
  m_rows = std::move(rows);
  m_progressOf.assign(targets.size(), {});
  m_endedOf.assign(targets.size(), false);
  for (const int row : m_rows) m_rowResults[static_cast<std::size_t>(row)].reset();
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
  if (m_driver && !m_driver->Step(0ms)) FinishRun();
}

// The driver has reported its end: it can go, and the window is the operator's again.
void CFlashgateDlg::FinishRun() {
  m_stepTimer.stop();
  m_driver.reset();
  LockTarget(false);
  m_clearListButton->setEnabled(!m_units.empty());
  ShowResult();
  // A question about closing during a run no longer stands once the run is over.
  if (m_closeQuestion != nullptr) m_closeQuestion->done(QMessageBox::No);
  if (m_units.empty()) {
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

void CFlashgateDlg::DeviceStarted(std::size_t device) { m_table->Started(RowOf(device)); }

void CFlashgateDlg::Log(std::size_t device, const std::string& text) {
  // One unit's log reads as it always has; many are told apart by their address.
  if (m_rows.size() == 1) return AppendLog(text);
  AppendLog(fmt::format("[{}] {}", m_rowTargets[static_cast<std::size_t>(RowOf(device))].text, text));
}

void CFlashgateDlg::PhaseBegan(std::size_t device, ERunPhase phase) {
  m_progressOf[device] = {phase, 0, 0, EProgressUnit::None, m_progressOf[device].resends};
  if (m_rows.size() == 1) m_phaseBegan = std::chrono::steady_clock::now();
}

void CFlashgateDlg::Progress(std::size_t device, const CRunProgress& progress) {
  m_progressOf[device] = progress;
  m_table->ShowProgress(RowOf(device), progress);
  if (m_rows.size() == 1) {
    ShowOneDeviceProgress(progress);
  } else {
    ShowRunProgress();
  }
}

// One unit: programming fills the bar by the bytes sent; a wait is a busy bar, never a filling
// one, with what it waits for and how long it may still take.
void CFlashgateDlg::ShowOneDeviceProgress(const CRunProgress& progress) {
  if (progress.phase == ERunPhase::Programming) {
    m_progress->setRange(0, kProgressSteps);
    m_progress->setValue(static_cast<int>(FractionOf(progress) * kProgressSteps));
    std::string text = fmt::format("Programming: {:.0f}%", FractionOf(progress) * 100.0);
    if (progress.resends > 0) text += fmt::format("; no answer to some frames, {} sent again", progress.resends);
    m_status->setText(Q(text));
    return;
  }
  m_progress->setRange(0, 0);
  std::string text = WaitText(progress);
  if (progress.phase == ERunPhase::WaitingForLoader) {
    const auto waited = std::chrono::steady_clock::now() - m_phaseBegan;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(LoaderWaitBudget(m_timing) - waited + 999ms);
    text = fmt::format("Waiting for boot loader: {} s left", std::max<long>(0, static_cast<long>(left.count())));
  }
  m_status->setText(Q(text));
}

// Many units: the bar is the share of the work done, the line how many ended and run.
void CFlashgateDlg::ShowRunProgress() {
  double done = 0.0;
  std::size_t ended = 0;
  std::size_t running = 0;
  for (std::size_t i = 0; i < m_progressOf.size(); ++i) {
    if (m_endedOf[i]) {
      ++ended;
      done += 1.0;
    } else if (m_progressOf[i].phase != ERunPhase::None) {
      ++running;
      done += FractionOf(m_progressOf[i]);
    }
  }
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(static_cast<int>(done / static_cast<double>(m_progressOf.size()) * kProgressSteps));
  m_status->setText(Q(fmt::format("{} of {} units ended; {} running", ended, m_progressOf.size(), running)));
}

void CFlashgateDlg::DeviceEnded(const CDeviceResult& result) {
  const int row = RowOf(result.index);
  // Refused before its run began, it wrote no line of its own: the log says why.
  if (result.outcome == ERunOutcome::Busy) Log(result.index, result.reason);
  m_endedOf[result.index] = true;
  m_rowResults[static_cast<std::size_t>(row)] = result;
  m_table->Ended(row, result);
  if (m_rows.size() > 1) ShowRunProgress();
}

void CFlashgateDlg::RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>&) { m_lastSummary = summary; }

// The tile says how the run went, for which units and which file, and how long it took; a
// failure says why and what to do next.
void CFlashgateDlg::ShowResult() {
  std::size_t succeeded = 0;
  std::size_t known = 0;
  std::vector<std::string> failed;
  for (std::size_t row = 0; row < m_rowResults.size(); ++row) {
    if (!m_rowResults[row]) continue;
    ++known;
    if (IsSuccess(m_rowResults[row]->outcome)) {
      ++succeeded;
    } else {
      failed.push_back(Names(m_rowTargets[row]));
    }
  }
  const std::string file = SendsFile(m_command) ? QFileInfo(Q(m_file.Path())).fileName().toStdString() : std::string();
  const double seconds = static_cast<double>(m_runClock.elapsed()) / 1000.0;
  m_retryButton->setEnabled(!failed.empty());
  m_retryButton->setText(m_rowResults.size() == 1 ? QStringLiteral("&Retry") : QStringLiteral("P&rogram failed ones again"));
  if (m_rowResults.size() == 1 && m_rowResults.front()) {
    const CDeviceResult& result = *m_rowResults.front();
    m_lastOutcome = result.outcome;
    const bool success = IsSuccess(result.outcome);
    COutcomeFacts facts = result.Facts();
    facts.detail = result.systemError;
    const std::string headline = WindowResultText(result.outcome, facts, result.elapsedS);
    std::string detail = fmt::format("{}{}; {:.1f} s", Names(m_rowTargets.front()), file.empty() ? "" : " \u00b7 " + file,
                                     result.elapsedS);
    if (!result.loaderVersion.empty()) detail += fmt::format("; boot loader {}", result.loaderVersion);
    if (!result.phases.empty() && !success) detail += fmt::format("; stopped while {}", result.phases.back().phase);
    if (const CFailureAdvice advice = AdviceFor(result); !advice.empty()) {
      detail += fmt::format("\nWhy: {}.\nNext: {}.", advice.cause, advice.nextStep);
    }
    ShowTile(success, Q(headline), Q(detail));
    m_progress->setRange(0, kProgressSteps);
    m_progress->setValue(success ? kProgressSteps : 0);  // a failure never leaves a full bar beside it
    m_status->setText(success ? QStringLiteral("Done") : QStringLiteral("Failed"));
    return;
  }
  const std::string headline = failed.empty() ? fmt::format("{} of {} verified", succeeded, m_rowResults.size())
                                              : fmt::format("{} of {} verified; {} failed", succeeded, m_rowResults.size(), failed.size());
  std::string detail = fmt::format("{} units{}; {:.1f} s", m_rowResults.size(), file.empty() ? "" : " \u00b7 " + file, seconds);
  if (known < m_rowResults.size()) detail += fmt::format("; {} not run", m_rowResults.size() - known);
  if (!failed.empty()) detail += "\nFailed: " + fmt::format("{}", fmt::join(failed, ", ")) + "; each row says why";
  ShowTile(failed.empty() && known == m_rowResults.size(), Q(headline), Q(detail));
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(static_cast<int>(static_cast<double>(known) / static_cast<double>(m_rowResults.size()) * kProgressSteps));
  m_status->setText(Q(fmt::format("{} of {} units ended", known, m_rowResults.size())));
}

void CFlashgateDlg::ShowTile(bool success, const QString& headline, const QString& detail) {
  m_result->setText(headline);
  m_resultDetail->setText(detail);
  const int iconSize = m_result->fontMetrics().height() * 2;
  m_tileIcon->setPixmap(style()->standardIcon(success ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical).pixmap(iconSize));
  m_tile->setStyleSheet(success ? QStringLiteral("QFrame { background: #1e7b34; } QLabel { color: white; }")
                                : QStringLiteral("QFrame { background: #b3261e; } QLabel { color: white; }"));
  m_tile->show();
  FitTile();
  // The title carries the result too, for a window seen only in a task bar.
  const QString shortHeadline = headline.left(headline.indexOf(QRegularExpression(QStringLiteral("[:(]"))));
  setWindowTitle((success ? QString::fromUtf8("\u2713 ") : QString::fromUtf8("\u2717 ")) + shortHeadline.trimmed() +
                 QString::fromUtf8(" \u2014 ") + QString::fromLatin1(kDialogTitle));
}

// A wrapped label's height depends on its width, which a layout does not ask for by itself: the
// tile is given the height its text needs at the width it has, so no line of a result is cut.
void CFlashgateDlg::FitTile() {
  if (m_tile->isHidden()) return;
  m_tile->setMinimumHeight(m_tile->layout()->heightForWidth(m_tile->width()));
}

void CFlashgateDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FitTile();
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
