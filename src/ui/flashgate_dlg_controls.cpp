// SPDX-License-Identifier: Apache-2.0
// How the window is made: its controls, their layout and tab order, what each button does, and
// the standard dialogs it asks with (tests put their own in their place). What the window does
// is flashgate_dlg.cpp.
#include "ui/flashgate_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "run/device_targets.h"
#include "ui/device_table.h"
#include "ui/ipv4_edit.h"
#include "ui/result_tile.h"
#include "ui/shift_view.h"
#include "ui/units_dialog.h"

namespace flashgate {

CFlashgateDlg::CFlashgateDlg(CSequenceTiming timing, QWidget* parent) : QDialog(parent), m_timing(timing) {
  setWindowTitle(QString::fromLatin1(kDialogTitle));
  setWindowIcon(QIcon(QStringLiteral(":/flashgate/flashgate.svg")));
  setAcceptDrops(true);
  // Every dialog this window opens (a question, a file dialog, History) gives the keyboard back
  // when it closes: without a window manager nothing else would.
  qApp->installEventFilter(this);
  m_chooseFile = [](QWidget* owner, const QString& folder) {
    return QFileDialog::getOpenFileName(owner, tr("Load Firmware"), folder, tr(kFileFilters));
  };
  m_chooseList = [](QWidget* owner, const QString& folder) {
    return QFileDialog::getOpenFileName(owner, tr("Load a list of units"), folder,
                                        tr("Lists of units (*.txt *.list);;All files (*)"));
  };
  m_askReload = [](QWidget* owner, const QString& path) {
    return QMessageBox::question(owner, QString::fromLatin1(kDialogTitle),
                                 tr("%1 has changed on disk since it was loaded, so it was not flashed.\n\n"
                                                "Load it again?")
                                     .arg(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  // The dialog checks its text as it will be added, and stays open with it where it is refused.
  m_askUnits = [this](QWidget* owner) {
    return CUnitsDialog::Ask(owner, [this](const QString& text) {
      std::vector<CTarget> list = m_list;
      std::string error;
      AddTargetList(text.toStdString(), "pasted", list, error);
      return error;
    });
  };
  m_confirm = [](QWidget* owner, const QString& question) {
    return QMessageBox::question(owner, QString::fromLatin1(kDialogTitle), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  m_askListLoad = [](QWidget* owner, std::size_t units) {
    QMessageBox question(QMessageBox::Question, QString::fromLatin1(kDialogTitle),
                         tr("The list holds %1 units. Does the file replace them, or add to them?").arg(units),
                         QMessageBox::Cancel, owner);
    QPushButton* replace = question.addButton(tr("&Replace"), QMessageBox::AcceptRole);
    QPushButton* add = question.addButton(tr("A&dd to them"), QMessageBox::AcceptRole);
    question.setDefaultButton(replace);
    question.exec();
    return question.clickedButton() == replace ? EListLoad::Replace
           : question.clickedButton() == add   ? EListLoad::Add
                                               : EListLoad::Cancel;
  };
  m_showError = [](QWidget* owner, const QString& title, const QString& text) {
    QMessageBox::critical(owner, title, text);
  };
  BuildControls();
  m_stepTimer.setInterval(kStepPeriodMs);
  connect(&m_stepTimer, &QTimer::timeout, this, &CFlashgateDlg::Step);
  TargetsChanged();
  LockTarget(false);
  ShowFileCard();
  FitScreen();
}

// Room for the tile, a few units and the log from the start, but never more than the screen
// has: without a window manager (a kiosk, Xvfb) nothing else would shrink it. On a low screen the
// log starts folded away, so the tile and the table have the height.
void CFlashgateDlg::FitScreen() {
  QSize wanted = m_page->widget()->sizeHint().expandedTo(QSize(760, 720));
  const QScreen* shown = screen();
  if (shown == nullptr) return resize(wanted);
  const QRect room = shown->availableGeometry();
  m_logToggle->setChecked(room.height() >= kRoomForTheLog);
  // The frame the window system adds is not known before the window is shown: a margin for it.
  wanted = wanted.boundedTo(QSize(room.width() * 95 / 100, room.height() * 90 / 100));
  resize(wanted);
}

// A run still under way is stopped, so no engine outlives the window its results go to.
CFlashgateDlg::~CFlashgateDlg() {
  StopRun();
  // The last rows go to the line's history while the window closes, within the bound.
  m_outbox.Finish(kCentralFinishBound);
}

void CFlashgateDlg::BuildControls() {
  m_loadButton = new QPushButton(tr("&Load Firmware"), this);
  m_loadButton->setToolTip(tr("Choose an Intel HEX file (or drop one on the window)"));
  m_fileCard = new QLabel(this);
  m_fileCard->setWordWrap(true);
  m_fileCard->setTextFormat(Qt::RichText);
  m_fileCard->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_fileCard->setAccessibleName(tr("Firmware"));
  m_fileCard->setFrameShape(QFrame::StyledPanel);
  m_progress = new QProgressBar(this);
  m_progress->setRange(0, kProgressSteps);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  m_progress->setToolTip(tr("How far the run has come"));
  m_status = new QLabel(this);
  m_status->setAccessibleName(tr("Phase"));
  m_tile = new CResultTile(this);
  m_table = new CDeviceTable(this);
  m_table->setMinimumHeight(90);
  m_logEdit = new QPlainTextEdit(this);
  m_logEdit->setReadOnly(true);
  m_logEdit->setMinimumHeight(90);
  m_shift = new CShiftView(this);

  m_logToggle = new QToolButton(this);
  m_logToggle->setText(tr("Log"));
  m_logToggle->setCheckable(true);
  m_logToggle->setChecked(true);
  m_logToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  m_logToggle->setAutoRaise(true);
  m_logToggle->setToolTip(tr("Show or fold away the log of the last run"));
  connect(m_logToggle, &QToolButton::toggled, this, [this](bool shown) {
    m_logEdit->setVisible(shown);
    m_logToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
  });
  m_logToggle->setArrowType(Qt::DownArrow);

  // Everything scrolls as one page where the screen is smaller than the window would be (1024 by
  // 600, or a high scale): the window never asks for more than the screen has.
  auto* page = new QWidget(this);
  m_page = new QScrollArea(this);
  m_page->setFrameShape(QFrame::NoFrame);
  m_page->setWidgetResizable(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(m_page);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(BuildTargetRows());
  layout->addWidget(m_loadButton);
  layout->addWidget(m_fileCard);
  layout->addLayout(BuildButtonRows());
  layout->addWidget(m_progress);
  layout->addWidget(m_status);
  layout->addWidget(m_tile);
  // The shift right under the result, so that a result never pushes it out of view: the table
  // below gives up its height first.
  layout->addWidget(m_shift);
  layout->addWidget(m_table, 2);
  // A sound at the end of a run, for a technician at the next bench: off unless switched on.
  m_soundSwitch = new QCheckBox(tr("S&ound when a run ends"), this);
  m_soundSwitch->setChecked(QSettings().value(QStringLiteral("sound"), false).toBool());
  connect(m_soundSwitch, &QCheckBox::toggled, this, [](bool on) { QSettings().setValue(QStringLiteral("sound"), on); });
  auto* foot = new QHBoxLayout;
  foot->addWidget(m_logToggle);
  foot->addStretch(1);
  foot->addWidget(m_soundSwitch);
  layout->addLayout(foot);
  layout->addWidget(m_logEdit, 1);
  m_page->setWidget(page);

  // The tab chain follows the window from the top: the address, the unit, the list, Load,
  // the run's buttons, the shift's, then the table and the log.
  QWidget* chain[] = {m_deviceIp->Field(0), m_deviceIp->Field(1), m_deviceIp->Field(2), m_deviceIp->Field(3),
                      m_unitEdit, m_addButton, m_addUnitsButton, m_loadListButton, m_clearListButton, m_loadButton,
                      m_programButton, m_retryButton, m_stopButton, m_historyButton, m_shift->ResetButton(), m_table,
                      m_logToggle, m_soundSwitch, m_logEdit};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) setTabOrder(chain[i], chain[i + 1]);
  ConnectControls();
}

QLayout* CFlashgateDlg::BuildTargetRows() {
  m_deviceIp = new CIpv4Edit(this);
  m_deviceIp->setToolTip(tr("The IPv4 address of the KT84LINK to program; Enter programs it"));
  auto* label = new QLabel(tr("KT84LINK &IP "), this);
  label->setBuddy(m_deviceIp->Field(0));
  auto* hint = new QLabel(tr("(Factory IP: %1)").arg(QString::fromLatin1(kFactoryAddress)), this);
  m_addressNote = new QLabel(this);
  m_addressNote->setStyleSheet(QStringLiteral("QLabel { color: #b3261e; font-weight: bold; }"));
  m_addressNote->setAccessibleName(tr("Address message"));
  m_enterHint = new QLabel(this);
  m_enterHint->setAccessibleName(tr("What Enter programs"));
  m_enterHint->setWordWrap(true);
  m_unitEdit = new QLineEdit(this);
  m_unitEdit->setPlaceholderText(tr("scan or type a serial"));
  m_unitEdit->setToolTip(tr("The unit's identity for the history; a scanner's Enter programs it"));
  m_unitEdit->setMaxLength(64);
  auto* unitLabel = new QLabel(tr("&Unit"), this);
  unitLabel->setBuddy(m_unitEdit);
  m_addButton = new QPushButton(tr("&Add to list"), this);
  m_addButton->setToolTip(tr("Add the address and unit above to the list of units to program"));
  m_addUnitsButton = new QPushButton(tr("Add u&nits\u2026"), this);
  m_addUnitsButton->setToolTip(tr("Paste a list of units, or enter a range such as 127.0.0.11-26"));
  m_loadListButton = new QPushButton(tr("Load lis&t\u2026"), this);
  m_loadListButton->setToolTip(tr("Load a list of units in the format of flashgate --devices"));
  m_clearListButton = new QPushButton(tr("Cl&ear list"), this);

  auto* grid = new QGridLayout;
  grid->addWidget(label, 0, 0);
  grid->addWidget(m_deviceIp, 0, 1);
  grid->addWidget(unitLabel, 0, 2);
  grid->addWidget(m_unitEdit, 0, 3);
  grid->addWidget(hint, 1, 1);
  grid->addWidget(m_enterHint, 1, 3);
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
  m_programButton = new QPushButton(tr("&Program"), this);
  m_programButton->setToolTip(tr("Reboot each unit into its boot loader, erase, program, verify and start it"));
  m_retryButton = new QPushButton(tr("&Retry"), this);
  m_retryButton->setToolTip(tr("Run again on the units that failed, and only those"));
  m_resetButton = new QPushButton(tr("Reset"), this);
  m_resetButton->hide();
  m_stopButton = new QPushButton(tr("&Stop"), this);
  m_stopButton->setToolTip(tr("Stop the run (Escape): each unit under way is left where it was, and recorded so"));
  m_historyButton = new QPushButton(tr("&History\u2026"), this);
  m_historyButton->setToolTip(tr("The last runs, by unit, with export to CSV"));
  for (QPushButton* button : {m_loadButton, m_programButton, m_retryButton, m_stopButton, m_resetButton, m_historyButton,
                              m_addButton, m_addUnitsButton, m_loadListButton, m_clearListButton}) {
    button->setAutoDefault(false);
  }
  auto* row = new QHBoxLayout;
  row->addWidget(m_programButton, 2);
  row->addWidget(m_retryButton, 1);
  row->addWidget(m_stopButton);
  row->addWidget(m_resetButton);
  row->addWidget(m_historyButton);
  return row;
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
  connect(m_stopButton, &QPushButton::clicked, this, &CFlashgateDlg::OnStop);
  // A result is about the target it was for: another address or unit makes it stale at once.
  connect(m_deviceIp, &CIpv4Edit::AddressChanged, this, [this] {
    m_addressNote->clear();
    if (m_list.empty()) TargetsChanged();
    ShowEnterHint();
  });
  connect(m_deviceIp, &CIpv4Edit::Refused, this, &CFlashgateDlg::NoteAddress);
  connect(m_unitEdit, &QLineEdit::textChanged, this, &CFlashgateDlg::ShowEnterHint);
  connect(m_unitEdit, &QLineEdit::textEdited, this, [this] {
    if (m_list.empty()) TargetsChanged();
  });
}

}  // namespace flashgate
