// SPDX-License-Identifier: Apache-2.0
// The window at the line: a technician with a scanner, one unit after another or a list, with
// failures, retries, Stop and a history that cannot be written. Each case is a trap a line fell
// into: a serial that started a list, a title left from the last run, a retry under nobody's
// name, a unit that went unrecorded without a word, a window Escape closed, a scan that opened
// a dialog.
#include "ui/flashgate_dlg.h"

#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QStandardPaths>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QBarSet>
#include <QDir>
#include <QHorizontalBarSeries>
#include <QStackedBarSeries>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "history/history_store.h"
#include "image/hex_writer.h"
#include "fast_timing.h"
#include "test_support.h"
#include "window_test_support.h"
#include "ui/device_table.h"
#include "ui/history_view.h"
#include "ui/ipv4_edit.h"
#include "ui/shift_view.h"
#include "run/device_targets.h"
#include "ui/shift_chart.h"
#include "ui/units_dialog.h"
#include "checksum/sha256.h"
#include "postgres_server.h"
#include "release/release_file.h"
#include "release_keys.h"

namespace flashgate {
namespace {

using test::FastTiming;
using test::Picture;
using test::Type;

std::string Address(int host) { return test::LoopbackAddress(test::kWindowBlock, host); }
QString QAddress(int host) { return QString::fromStdString(Address(host)); }

// The window's questions are kept in asked and answered with whatever answer holds when asked.
void RecordQuestions(CFlashgateDlg& dialog, QStringList& asked, const bool& answer) {
  dialog.SetConfirm([&asked, &answer](QWidget*, const QString& question) {
    asked << question;
    return answer;
  });
}

std::vector<CHistoryRow> HistoryRows(const std::string& path) {
  CHistoryStore store;
  std::string error;
  std::vector<CHistoryRow> rows;
  if (!store.Open(path, error, true) || !store.Query({}, rows, error)) qWarning("history: %s", error.c_str());
  return rows;
}

}  // namespace

class FlashgateDlgLineTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    test::UseOwnSettings(m_settingsDir, "flashgate-gui-line-test");
  }
  void init() {
    QSettings().clear();
    m_dir.emplace();
    m_history = (m_dir->Path() / "history.sqlite").string();
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString(m_history));
  }
  void cleanup() {
    qunsetenv("FLASHGATE_TRUST");
    qunsetenv("FLASHGATE_HISTORY");
    qunsetenv("FLASHGATE_HISTORY_URL");
  }

  // With a list loaded, a serial and Enter never start the list: without a selected row it is
  // refused in the window, with one it names that row's unit. Program says what it runs.
  void AScanWithAListLoadedSendsNothing() {
    auto first = test::StartWindowSim(60);
    auto second = test::StartWindowSim(61);
    QVERIFY(first && second);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(62));
    LoadFirmware(dialog, 64);
    QVERIFY(dialog.AddUnits(QAddress(60) + QLatin1Char('\n') + QAddress(61)));
    QVERIFY2(!dialog.DeviceIp()->Address(), "the address that is not the target is cleared");
    QCOMPARE(dialog.ProgramButton()->text(), QStringLiteral("&Program 2 units"));
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-0007"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(!dialog.IsRunActive());
    QVERIFY2(dialog.AddressNote()->text().contains(QStringLiteral("select a unit's row")), qPrintable(dialog.AddressNote()->text()));
    dialog.Table()->selectRow(1);
    dialog.UnitField()->setFocus();
    dialog.UnitField()->selectAll();
    Type(QStringLiteral("SN-0061"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(!dialog.IsRunActive());
    QCOMPARE(dialog.Units().at(1).unit, std::string("SN-0061"));
    QCOMPARE(dialog.Table()->Text(1, CDeviceTable::Unit), QStringLiteral("SN-0061"));
    QVERIFY(dialog.UnitField()->text().isEmpty());
    // Enter in the address field with a list is not ignored in silence either.
    dialog.DeviceIp()->Field(0)->setFocus();
    QTest::keyClick(dialog.DeviceIp()->Field(0), Qt::Key_Return);
    QVERIFY(!dialog.IsRunActive());
    QVERIFY2(!dialog.AddressNote()->text().isEmpty(), "the window says what Enter did not do");
    QTest::qWait(100);
    QVERIFY2(first->Requests().empty() && second->Requests().empty(), "nothing went to the list's units");
    Picture(dialog, "list-scan-refused");
  }

  // At every start the title, the tile, the row's result and the bar say only what runs now.
  void TheTitleNamesTheRunInProgress() {
    auto sim = test::StartWindowSim(63);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(63));
    LoadFirmware(dialog, 64);
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-0041"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("\u2713 Verified \u2014 Flashgate"));
    Type(QStringLiteral("SN-0042"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(dialog.IsRunActive());
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Programming SN-0042 \u2014 Flashgate"));
    QVERIFY(dialog.ResultTile()->isHidden());
    QVERIFY2(!dialog.Table()->Text(0, CDeviceTable::Result).contains(QStringLiteral("verified")),
             qPrintable(dialog.Table()->Text(0, CDeviceTable::Result)));
    QVERIFY(!dialog.LastOutcome().has_value());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
  }

  // After a failure Enter runs the same unit under the same serial, as its second attempt; the
  // serial stays selected, so a new scan would replace it whole. The shift counts the unit once,
  // by its latest result, as retried.
  void EnterAfterAFailureRetriesTheSameUnit() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(64));  // nothing answers there yet
    LoadFirmware(dialog, 64);
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-RTY1"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::NoResponse);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.UnitField()));
    QCOMPARE(dialog.UnitField()->selectedText(), QStringLiteral("SN-RTY1"));
    QCOMPARE(dialog.Shift()->Summary()->text(), QStringLiteral("This shift: 0 passed, 1 failed"));
    QCOMPARE(dialog.Shift()->Chart()->Causes()->barSets().front()->sum(), 1.0);
    QCOMPARE(dialog.Shift()->Chart()->Causes()->barSets().front()->count(), 1);
    auto sim = test::StartWindowSim(64);
    QVERIFY(sim);
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("Attempt 2")), qPrintable(dialog.ResultDetail()->text()));
    QCOMPARE(dialog.Shift()->Summary()->text(), QStringLiteral("This shift: 1 passed, 0 failed; 1 retried"));
    // The picture agrees: one unit passed in this hour, none failed, no failure by cause.
    const QList<QBarSet*> hours = dialog.Shift()->Chart()->Hours()->barSets();
    QCOMPARE(hours.size(), 2);
    QCOMPARE(hours[0]->sum(), 1.0);
    QCOMPARE(hours[1]->sum(), 0.0);
    QCOMPARE(dialog.Shift()->Chart()->Causes()->barSets().front()->sum(), 0.0);
    QCOMPARE(dialog.Shift()->Recent()->count(), 2);
    QVERIFY2(dialog.Shift()->Recent()->item(0)->text().contains(QStringLiteral("SN-RTY1 at 127.0.6.64: verified")),
             qPrintable(dialog.Shift()->Recent()->item(0)->text()));
    Picture(dialog, "retry-verified");
    const std::vector<CHistoryRow> rows = HistoryRows(m_history);
    QCOMPARE(rows.size(), std::size_t{2});
    for (const CHistoryRow& row : rows) QCOMPARE(row.unit, std::string("SN-RTY1"));
    QCOMPARE(rows[0].outcome, std::string("no_response"));
    QCOMPARE(rows[1].outcome, std::string("verified"));
    QTest::mouseClick(dialog.Shift()->ResetButton(), Qt::LeftButton);
    QCOMPARE(dialog.Shift()->Summary()->text(), QStringLiteral("This shift: no unit yet"));
    QCOMPARE(dialog.Shift()->Recent()->count(), 0);
  }

  // Escape with no run leaves the window and its list as they were.
  void EscapeWhileIdleKeepsTheWindow() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    QVERIFY(dialog.AddUnits(QAddress(70) + QLatin1Char('\n') + QAddress(71)));
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.UnitField()->setFocus();
    QTest::keyClick(dialog.UnitField(), Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(dialog.Units().size(), std::size_t{2});
  }

  // Stop, or Escape, ends a run within a second or two in the wait for the boot loader and while
  // programming; the unit is interrupted where it was, in the tile, the table and the history.
  void StopInterruptsTheRun_data() {
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("programming");
    QTest::newRow("Stop, waiting for the boot loader") << false << false;
    QTest::newRow("Escape, waiting for the boot loader") << true << false;
    QTest::newRow("Stop, programming") << false << true;
    QTest::newRow("Escape, programming") << true << true;
  }
  void StopInterruptsTheRun() {
    QFETCH(bool, escape);
    QFETCH(bool, programming);
    CDeviceSimOptions slow;
    slow.replyDelayMs = 3;
    const int host = 72 + (programming ? 1 : 0);
    auto sim = programming ? test::StartWindowSim(host, slow) : nullptr;
    QVERIFY(!programming || sim);
    CSequenceTiming timing = FastTiming();
    timing.info = {400, 25};  // a loader that never comes is waited for 10 s
    CFlashgateDlg dialog(timing);
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(host));
    LoadFirmware(dialog, 16 * 4000);
    dialog.OnProgram();
    QVERIFY(dialog.IsRunActive());
    const QString phase = programming ? QStringLiteral("Programming") : QStringLiteral("Waiting for boot loader");
    QTRY_VERIFY_WITH_TIMEOUT(dialog.StatusLine()->text().startsWith(phase), 10000);
    QVERIFY2(!programming || dialog.IsRunActive(), "the run is long enough to be stopped while programming");
    QElapsedTimer stopping;
    stopping.start();
    if (escape) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsRunActive(), 5000);
    qInfo("stopped in %lld ms", static_cast<long long>(stopping.elapsed()));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.LastOutcome().has_value());
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Interrupted);
    QVERIFY2(dialog.ResultLine()->text().startsWith(QStringLiteral("Interrupted")), qPrintable(dialog.ResultLine()->text()));
    const QString where = programming ? QStringLiteral("programming") : QStringLiteral("boot loader");
    QVERIFY2(dialog.Table()->Text(0, CDeviceTable::Result).contains(where), qPrintable(dialog.Table()->Text(0, CDeviceTable::Result)));
    const std::vector<CHistoryRow> rows = HistoryRows(m_history);
    QCOMPARE(rows.size(), std::size_t{1});
    QCOMPARE(rows[0].outcome, std::string("interrupted"));
    QVERIFY(!dialog.StopButton()->isEnabled());
    QCOMPARE(dialog.StatusLine()->text(), QStringLiteral("Stopped"));
    if (programming && escape) Picture(dialog, "stopped");
  }

  // A history that cannot be written: a verified unit says in red, in the tile and the title,
  // that it was not recorded; where every unit must be recorded, nothing is sent.
  void AHistoryThatCannotBeWrittenIsShown() {
    auto sim = test::StartWindowSim(74);
    QVERIFY(sim);
    const std::string blocker = m_dir->Write("not-a-folder", "a file where the history's folder would be\n");
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString(blocker + "/history.sqlite"));
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.SetDeviceAddress(QAddress(74));
    LoadFirmware(dialog, 64);
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QVERIFY2(dialog.ResultLine()->text().startsWith(QStringLiteral("Not recorded: Verified")), qPrintable(dialog.ResultLine()->text()));
    QVERIFY(dialog.ResultTile()->styleSheet().contains(QStringLiteral("#b3261e")));
    QVERIFY2(dialog.windowTitle().contains(QStringLiteral("Not recorded")), qPrintable(dialog.windowTitle()));
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("history")), qPrintable(dialog.ResultDetail()->text()));
    QVERIFY2(dialog.Table()->Text(0, CDeviceTable::Result).endsWith(QStringLiteral("not recorded in the history")),
             qPrintable(dialog.Table()->Text(0, CDeviceTable::Result)));
    QCOMPARE(dialog.StatusLine()->text(), QStringLiteral("Done, but not recorded"));
    Picture(dialog, "not-recorded");
    const std::size_t sent = sim->Requests().size();
    dialog.SetRequireHistory(true);
    dialog.OnProgram();
    QVERIFY(!dialog.IsRunActive());
    QVERIFY2(dialog.ResultLine()->text().startsWith(QStringLiteral("Not started")), qPrintable(dialog.ResultLine()->text()));
    QVERIFY(dialog.ResultTile()->styleSheet().contains(QStringLiteral("#b3261e")));
    QTest::qWait(100);
    QCOMPARE(sim->Requests().size(), sent);
  }

  // During a run the scanner's serial waits in the Unit field, and its Enter opens nothing, even
  // with the focus moved to History; the serial is the next run's, and both are in the history.
  void TheScannersEnterDuringARunOpensNoDialog() {
    CDeviceSimOptions slow;
    slow.replyDelayMs = 3;
    auto sim = test::StartWindowSim(75, slow);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(75));
    LoadFirmware(dialog, 16 * 300);
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-A"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(dialog.IsRunActive());
    test::CModalWatch modals;
    dialog.HistoryButton()->setFocus();
    QTest::keyClick(dialog.HistoryButton(), Qt::Key_Return);
    QCOMPARE(modals.Opened(), 0);
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-B"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(dialog.IsRunActive());
    QVERIFY2(dialog.AddressNote()->text().contains(QStringLiteral("SN-B waits here")), qPrintable(dialog.AddressNote()->text()));
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Programming SN-A \u2014 Flashgate"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QCOMPARE(modals.Opened(), 0);
    QCOMPARE(dialog.UnitField()->text(), QStringLiteral("SN-B"));
    QVERIFY2(!dialog.UnitField()->hasSelectedText(), "the next serial is kept whole, not to be replaced by a stray key");
    QCOMPARE(dialog.AddressNote()->text(), QString());  // the run it spoke of is over
    QCOMPARE(dialog.EnterHint()->text(), QStringLiteral("Enter programs SN-B"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
    const std::vector<CHistoryRow> rows = HistoryRows(m_history);
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(rows[0].unit, std::string("SN-A"));
    QCOMPARE(rows[1].unit, std::string("SN-B"));
  }

  // After a failure with the next serial scanned during its run, Enter and Retry each say which
  // unit they program, and each programs that one.
  void EnterAndRetrySayWhichUnit() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(77));  // nothing answers there yet
    LoadFirmware(dialog, 64);
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-3001"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(dialog.IsRunActive());
    dialog.UnitField()->selectAll();
    Type(QStringLiteral("SN-3002"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::NoResponse);
    QCOMPARE(dialog.AddressNote()->text(), QString());
    QCOMPARE(dialog.EnterHint()->text(), QString::fromUtf8("Enter programs SN-3002 \u00b7 Retry SN-3001"));
    auto sim = test::StartWindowSim(77);
    QVERIFY(sim);
    QTest::mouseClick(dialog.RetryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QCOMPARE(HistoryRows(m_history).back().unit, std::string("SN-3001"));
    QCOMPARE(dialog.EnterHint()->text(), QStringLiteral("Enter programs SN-3002"));
  }

  // A scan with no firmware loaded says so beside the field; nothing runs.
  void AScanWithNoFirmwareSaysSo() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(78));
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-NOFW"));
    QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
    QVERIFY(!dialog.IsRunActive());
    QCOMPARE(dialog.AddressNote()->text(), QStringLiteral("No firmware loaded: load a release first"));
  }

  // A serial the history holds as verified with this file is asked about before anything is
  // sent, once for that unit; no serial, or another file, is never asked about.
  void AUnitSeenBeforeIsAskedAboutOnce() {
    auto sim = test::StartWindowSim(76);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    QStringList asked;
    bool answer = false;
    RecordQuestions(dialog, asked, answer);
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(76));
    LoadFirmware(dialog, 64);
    const auto program = [&](const QString& serial) {
      dialog.UnitField()->setFocus();
      dialog.UnitField()->selectAll();
      if (serial.isEmpty()) dialog.UnitField()->clear();
      Type(serial);
      QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
      if (!dialog.IsRunActive()) return false;
      return QTest::qWaitFor([&] { return dialog.LastOutcome().has_value(); }, 20000) &&
             *dialog.LastOutcome() == ERunOutcome::Verified;
    };
    QVERIFY(program(QStringLiteral("SN-0101")));
    QVERIFY(program(QString()));
    QVERIFY(program(QString()));  // no serial: nothing to know it by
    QCOMPARE(asked.size(), 0);
    const std::size_t sent = sim->Requests().size();
    QVERIFY(!program(QStringLiteral("SN-0101")));
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].startsWith(QStringLiteral("SN-0101 was verified at ")) &&
                 asked[0].endsWith(QStringLiteral(" with this file: program it again?")),
             qPrintable(asked[0]));
    QVERIFY2(dialog.AddressNote()->text().startsWith(QStringLiteral("SN-0101 was not programmed again")),
             qPrintable(dialog.AddressNote()->text()));
    QTest::qWait(100);
    QCOMPARE(sim->Requests().size(), sent);
    answer = true;
    QVERIFY(program(QStringLiteral("SN-0101")));
    QVERIFY(program(QStringLiteral("SN-0101")));  // the answer is kept for the unit
    QCOMPARE(asked.size(), 2);
    dialog.LoadFirmwareFile(QString::fromStdString(m_dir->Write("other.hex", WriteHex(0x1D000000, test::RandomBytes(64, 32)))));
    QVERIFY(program(QStringLiteral("SN-0102")));
    QCOMPARE(asked.size(), 2);
  }

  // Lists by keyboard and without surprises: Add units… confirms with Ctrl+Enter; Load list…
  // replaces or adds as asked, and a repeated address names the unit it repeats; Clear list
  // asks while it would take results with it.
  void ListsWithoutSurprises() {
    {
      CUnitsDialog units;
      units.show();
      QApplication::setActiveWindow(&units);
      QVERIFY(QTest::qWaitForWindowActive(&units));
      QCOMPARE(units.AddButton()->text(), QStringLiteral("&Add units"));
      QTest::keyClicks(units.Editor(), QStringLiteral("127.0.6.1"));
      QTest::keyClick(units.Editor(), Qt::Key_Return);  // a new line, not the end
      QVERIFY(units.isVisible());
      QTest::keyClicks(units.Editor(), QStringLiteral("127.0.6.2"));
      QTest::keyClick(units.Editor(), Qt::Key_Return, Qt::ControlModifier);
      QCOMPARE(units.result(), static_cast<int>(QDialog::Accepted));
      QCOMPARE(units.Text(), QStringLiteral("127.0.6.1\n127.0.6.2"));
    }
    {
      // Refused as it would be added (a repeated address): the dialog stays, with the text and
      // the offending line selected, and the reason beside it.
      std::vector<CTarget> listed;
      std::string why;
      QVERIFY(AddTargetList("127.0.6.1", "added", listed, why));
      CUnitsDialog units(nullptr, [&](const QString& text) {
        std::vector<CTarget> grown = listed;
        std::string error;
        AddTargetList(text.toStdString(), "pasted", grown, error);
        return error;
      });
      units.show();
      QApplication::setActiveWindow(&units);
      QVERIFY(QTest::qWaitForWindowActive(&units));
      units.Editor()->setPlainText(QStringLiteral("127.0.6.5\n127.0.6.1 SN-1\n127.0.6.6"));
      QTest::keyClick(units.Editor(), Qt::Key_Return, Qt::ControlModifier);
      QVERIFY(units.isVisible());
      QCOMPARE(units.result(), static_cast<int>(QDialog::Rejected));
      QCOMPARE(units.Text(), QStringLiteral("127.0.6.5\n127.0.6.1 SN-1\n127.0.6.6"));
      QCOMPARE(units.Editor()->textCursor().selectedText(), QStringLiteral("127.0.6.1 SN-1"));
      QVERIFY2(units.Refusal()->text().contains(QStringLiteral("no unit was added")), qPrintable(units.Refusal()->text()));
      units.reject();
    }
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    LoadFirmware(dialog, 64);
    QString list = QString::fromStdString(m_dir->Write("rack.txt", "127.0.6.77 SN-77\n127.0.6.78\n"));
    int chosen = 0;
    dialog.SetListChooser([&](QWidget*, const QString&) {
      ++chosen;
      return list;
    });
    CFlashgateDlg::EListLoad how = CFlashgateDlg::EListLoad::Cancel;
    int askedHow = 0;
    dialog.SetListLoadQuestion([&](QWidget*, std::size_t) {
      ++askedHow;
      return how;
    });
    dialog.OnLoadList();  // an empty list: nothing to ask
    QCOMPARE(askedHow, 0);
    QCOMPARE(dialog.Units().size(), std::size_t{2});
    dialog.OnLoadList();
    QCOMPARE(askedHow, 1);
    QCOMPARE(chosen, 1);  // cancelled before a file was asked for
    how = CFlashgateDlg::EListLoad::Add;
    const QString rack = list;
    list = QString::fromStdString(m_dir->Write("more.txt", "127.0.6.80\n127.0.6.77\n"));
    dialog.OnLoadList();
    QCOMPARE(dialog.Units().size(), std::size_t{2});
    QVERIFY2(dialog.StatusLine()->text().endsWith(QStringLiteral("more.txt:2: duplicate device address 127.0.6.77 (already "
                                                                 "given in the list, unit SN-77); no unit was added")),
             qPrintable(dialog.StatusLine()->text()));
    QVERIFY(dialog.AddUnits(QAddress(79)));
    list = rack;
    how = CFlashgateDlg::EListLoad::Replace;
    dialog.OnLoadList();
    QCOMPARE(dialog.Units().size(), std::size_t{2});
    QStringList confirms;
    bool answer = false;
    RecordQuestions(dialog, confirms, answer);
    dialog.OnProgram();  // nothing answers: two results to lose
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastSummary().has_value(), 20000);
    dialog.OnClearList();
    QCOMPARE(confirms.size(), 1);
    QVERIFY2(confirms[0].startsWith(QStringLiteral("Clear the list of 2 units?")), qPrintable(confirms[0]));
    QCOMPARE(dialog.Units().size(), std::size_t{2});
    answer = true;
    dialog.OnClearList();
    QVERIFY(dialog.Units().empty());
  }

  // What the card says: a refused file names why, where the file is shown; the same file
  // loaded again with other bytes is marked as changed.
  void TheCardSaysWhatChanged() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    const std::string path = m_dir->Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 33)));
    dialog.LoadFirmwareFile(QString::fromStdString(path));
    QVERIFY(!dialog.FileCard()->text().contains(QStringLiteral("Changed")));
    m_dir->Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 34)));
    dialog.LoadFirmwareFile(QString::fromStdString(path));
    QVERIFY2(dialog.FileCard()->text().contains(QStringLiteral("Changed on disk since it was last loaded")),
             qPrintable(dialog.FileCard()->text()));
    Picture(dialog, "file-changed");
    dialog.LoadFirmwareFile(QString::fromStdString(m_dir->Write("cut.hex", ":0400000001020304F2\n")));
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    QVERIFY2(dialog.FileCard()->text().startsWith(QStringLiteral("No firmware loaded: cut.hex was refused: ")),
             qPrintable(dialog.FileCard()->text()));
  }

  // A mismatch says Program again the first time; the same unit mismatching again names its
  // flash. The end-of-run sound is a visible switch, off until switched on.
  void AMismatchTwiceNamesTheFlash() {
    CDeviceSimOptions flipped;
    flipped.flipFlashBit = 0x1D000010;
    auto sim = test::StartWindowSim(78, flipped);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    ActivateWindow(dialog);
    QVERIFY(!dialog.SoundSwitch()->isChecked());
    dialog.SetDeviceAddress(QAddress(78));
    LoadFirmware(dialog, 64);
    dialog.UnitField()->setFocus();
    Type(QStringLiteral("SN-BAD1"));
    for (const char* next : {"Next: the unit waits in its boot loader with an unverified image: Program again; a second "
                             "mismatch on this unit points to defective flash",
                             "Next: set the unit aside for repair"}) {
      QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
      QCOMPARE(*dialog.LastOutcome(), ERunOutcome::VerificationFailed);
      QVERIFY2(dialog.ResultDetail()->text().contains(QString::fromLatin1(next)), qPrintable(dialog.ResultDetail()->text()));
    }
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("as in its last attempt; its flash is likely defective")),
             qPrintable(dialog.ResultDetail()->text()));
    QVERIFY(dialog.Table()->Text(0, CDeviceTable::Result).contains(QStringLiteral("set the unit aside")));
    QCOMPARE(dialog.ResultLine()->text(), QStringLiteral("Verification failed"));
    Picture(dialog, "mismatch-twice");
    dialog.SoundSwitch()->setChecked(true);
    QVERIFY(QSettings().value(QStringLiteral("sound")).toBool());
  }

  // The history view for the line: local times, outcomes in words with their reasons, newest
  // first by when each run began, a part of a serial in any case, passed or failed, by day.
  void TheHistoryViewForTheLine() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto row = [&](const char* unit, const char* outcome, qint64 secondsAgo) {
      CHistoryRow r;
      r.state = "ended";
      r.startedAt = now.addSecs(-secondsAgo).toString(Qt::ISODateWithMs).toStdString();
      r.command = "program";
      r.device = "127.0.6.90";
      r.unit = unit;
      r.outcome = outcome;
      r.reason = std::string(outcome) == "verified" ? "" : "the unit never answered";
      r.exitCode = 0;
      return r;
    };
    {
      CHistoryStore store;
      std::string error;
      QVERIFY2(store.Open(m_history, error), error.c_str());
      // Numbered out of the order they began in, as a batch's rows are.
      for (CHistoryRow r : {row("SN-L1080", "verified", 60), row("sn-l1081", "no_response", 120),
                            row("SN-OLD", "verified", 40 * 86400), row("SN-L1082", "interrupted", 30)}) {
        QVERIFY2(store.Insert(r, error), error.c_str());
      }
    }
    CHistoryView view(m_history);
    const auto units = [&] {
      QStringList shown;
      for (int r = 0; r < view.Table()->rowCount(); ++r) shown << view.Table()->item(r, 1)->text();
      return shown.join(QLatin1Char(' '));
    };
    QCOMPARE(units(), QStringLiteral("SN-L1082 SN-L1080 sn-l1081 SN-OLD"));
    QCOMPARE(view.Table()->item(0, 0)->text(),
             now.addSecs(-30).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(view.Table()->item(2, 5)->text(), QStringLiteral("no response"));
    QCOMPARE(view.Table()->item(2, 6)->text(), QStringLiteral("the unit never answered"));
    view.UnitFilter()->setText(QStringLiteral("sn-l108"));
    QCOMPARE(units(), QStringLiteral("SN-L1082 SN-L1080 sn-l1081"));
    view.OutcomeFilter()->setCurrentIndex(view.OutcomeFilter()->findText(QStringLiteral("Failed")));
    QCOMPARE(units(), QStringLiteral("SN-L1082 sn-l1081"));
    view.OutcomeFilter()->setCurrentIndex(view.OutcomeFilter()->findText(QStringLiteral("Passed")));
    QCOMPARE(units(), QStringLiteral("SN-L1080"));
    view.UnitFilter()->clear();
    QCOMPARE(units(), QStringLiteral("SN-L1080 SN-OLD"));
    view.TimeFilter()->setCurrentIndex(view.TimeFilter()->findText(QStringLiteral("The last 7 days")));
    QCOMPARE(units(), QStringLiteral("SN-L1080"));
    QString suggested;
    view.SetSaveChooser([&](QWidget*, const QString& path) {
      suggested = path;
      return QString();
    });
    // Offered in the documents folder where there is one, else the home folder; once exported,
    // in the folder used last.
    QSettings().remove(QStringLiteral("exportFolder"));
    QTest::mouseClick(view.ExportButton(), Qt::LeftButton);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString offered = QDir(documents).exists() ? documents : QDir::homePath();
    QVERIFY2(suggested.startsWith(offered + QLatin1Char('/')), qPrintable(suggested));
    const QString elsewhere = QString::fromStdString((m_dir->Path() / "exports").string());
    QVERIFY(QDir().mkpath(elsewhere));
    view.SetSaveChooser([&](QWidget*, const QString& path) {
      suggested = path;
      return elsewhere + QStringLiteral("/line.csv");
    });
    QTest::mouseClick(view.ExportButton(), Qt::LeftButton);
    QTest::mouseClick(view.ExportButton(), Qt::LeftButton);
    QVERIFY2(suggested.startsWith(elsewhere + QLatin1Char('/')), qPrintable(suggested));
    view.show();
    Picture(view, "history-line");
  }

  // Where the line has a history of its own, the window's runs reach it, and the view shows the
  // whole line's rows with their station beside this station's.
  void TheWholeLinesHistoryHoldsTheWindowsRuns() {
    test::CPostgresServer server;
    std::string why;
    if (!server.Start(why)) QSKIP(why.c_str());
    qputenv("FLASHGATE_HISTORY_URL", QByteArray::fromStdString(server.Address()));
    auto sim = test::StartWindowSim(66);
    QVERIFY(sim);
    {
      CFlashgateDlg dialog(FastTiming());
      dialog.show();
      ActivateWindow(dialog);
      dialog.SetDeviceAddress(QAddress(66));
      LoadFirmware(dialog, 64);
      dialog.UnitField()->setFocus();
      Type(QStringLiteral("SN-LINE1"));
      QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
      QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    }
    qunsetenv("FLASHGATE_HISTORY_URL");
    QCOMPARE(server.Sql("SELECT unit FROM runs"), std::vector<std::string>{"SN-LINE1"});
    CHistoryView view(m_history, nullptr, server.Address());
    view.SetShiftBegan(QDateTime::currentSecsSinceEpoch() - 3600);
    QVERIFY(!view.SourceChoice()->isHidden());
    QVERIFY(view.LineChart()->isHidden());
    view.SourceChoice()->setCurrentIndex(1);
    // The line's rows and its shift in a picture, asked off the window's thread: the view says
    // it is asking until SN-LINE1 is shown, passed in its hour.
    QVERIFY2(view.Status()->text().startsWith(QStringLiteral("Asking the line")), qPrintable(view.Status()->text()));
    QTRY_COMPARE_WITH_TIMEOUT(view.Table()->rowCount(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!view.LineChart()->isHidden(), 20000);
    QVERIFY2(view.LineChartTitle()->text().endsWith(QStringLiteral(": 1 passed, 0 failed, 0 stopped")),
             qPrintable(view.LineChartTitle()->text()));
    QCOMPARE(view.LineChart()->Hours()->barSets().at(0)->sum(), 1.0);
    view.show();
    Picture(view, "history-whole-line");
    QCOMPARE(view.Table()->item(0, 1)->text(), QStringLiteral("SN-LINE1"));
    QVERIFY2(view.Table()->item(0, 2)->text().startsWith(QAddress(66) + QStringLiteral(" at ")),
             qPrintable(view.Table()->item(0, 2)->text()));
    QVERIFY2(view.Status()->text().contains(QStringLiteral("every station")), qPrintable(view.Status()->text()));
    view.SourceChoice()->setCurrentIndex(0);
    QVERIFY(view.LineChart()->isHidden() && view.LineChartTitle()->isHidden());
    CHistoryView stationOnly(m_history);
    QVERIFY(stationOnly.SourceChoice()->isHidden());
  }

  // With the setting captureUnits, each unit's last run is a capture in the station's state
  // folder, named by its serial, there once the run ended; without it, no capture is made. The
  // setting station names the station in the run's row.
  void EachUnitsLastRunIsKeptAsACapture() {
    auto sim = test::StartWindowSim(67);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.SetDeviceAddress(QAddress(67));
    LoadFirmware(dialog, 64);
    const std::filesystem::path captures = m_dir->Path() / "captures";
    dialog.UnitField()->setText(QStringLiteral("SN-CAP1"));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QVERIFY(!std::filesystem::exists(captures));
    QSettings().setValue(QStringLiteral("captureUnits"), true);
    QSettings().setValue(QStringLiteral("station"), QStringLiteral("bench-9"));
    dialog.UnitField()->setText(QStringLiteral("SN-CAP2"));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QVERIFY(std::filesystem::is_regular_file(captures / "SN-CAP2.pcap"));
    QVERIFY(std::filesystem::file_size(captures / "SN-CAP2.pcap") > 24 + 10 * 40);
    QCOMPARE(std::distance(std::filesystem::directory_iterator(captures), std::filesystem::directory_iterator{}), 1);
    const std::vector<CHistoryRow> rows = HistoryRows(m_history);
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(rows.front().station + "|" + rows.back().station, std::string("|bench-9"));
    QSettings().remove(QStringLiteral("station"));
    std::string ignored;
    SetStationName("", ignored);
  }

  // A release file in the window: its card names the release and whether its key is trusted
  // here; one the station refuses says why in the card, and Program stays off.
  void TheFileCardNamesTheReleaseOrWhyItIsRefused() {
    const std::string folder = m_dir->Path().string();
    QVERIFY(test::MakeReleaseKey(folder, "release") && test::MakeReleaseKey(folder, "other"));
    std::filesystem::create_directories(folder + "/trusted");
    std::filesystem::copy_file(folder + "/other.pub", folder + "/trusted/other.pub");
    const QString path = WriteRelease("fw.fgrel", "7.2.1", 32);
    CFlashgateDlg dialog(FastTiming());
    dialog.LoadFirmwareFile(path);
    QVERIFY(dialog.ProgramButton()->isEnabled());
    QVERIFY2(dialog.FileCard()->text().contains(QStringLiteral("Release KT84LINK 7.2.1")), qPrintable(dialog.FileCard()->text()));
    QVERIFY2(dialog.FileCard()->text().contains(QStringLiteral("not trusted here")), qPrintable(dialog.FileCard()->text()));
    qputenv("FLASHGATE_TRUST", QByteArray::fromStdString(folder + "/trusted"));
    dialog.LoadFirmwareFile(path);
    qunsetenv("FLASHGATE_TRUST");
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    QVERIFY2(dialog.FileCard()->text().contains(QStringLiteral("does not trust")), qPrintable(dialog.FileCard()->text()));
    dialog.show();
    Picture(dialog, "release-refused");
  }

  // A unit the history shows with 7.3.0 is given 7.2.1 only when the operator says so, asked
  // before anything is sent.
  void ADowngradeIsAskedAboutFirst() {
    const std::string folder = m_dir->Path().string();
    QVERIFY(test::MakeReleaseKey(folder, "release"));
    const auto release = [&](const char* version, std::uint32_t seed) {
      return WriteRelease(std::string(version) + ".fgrel", version, seed);
    };
    auto sim = test::StartWindowSim(96);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    QStringList asked;
    bool answer = false;
    RecordQuestions(dialog, asked, answer);
    dialog.show();
    ActivateWindow(dialog);
    dialog.SetDeviceAddress(QAddress(96));
    const auto program = [&] {
      dialog.UnitField()->setFocus();
      dialog.UnitField()->selectAll();
      Type(QStringLiteral("SN-DG1"));
      QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    };
    dialog.LoadFirmwareFile(release("7.3.0", 41));
    program();
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("Release KT84LINK 7.3.0")),
             qPrintable(dialog.ResultDetail()->text()));
    dialog.LoadFirmwareFile(release("7.2.1", 42));
    const std::size_t sent = sim->Requests().size();
    program();
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::InvalidInput);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].contains(QStringLiteral("got KT84LINK 7.3.0")) &&
                 asked[0].endsWith(QStringLiteral("Program KT84LINK 7.2.1 all the same?")),
             qPrintable(asked[0]));
    QVERIFY2(!asked[0].contains(QStringLiteral("Z (")), "the question gives the time on this computer's clock, not UTC");
    // Declined: nothing was sent, the tile says so without calling it a failure, and no unit
    // counts in the shift.
    QCOMPARE(dialog.ResultHeadline()->text(), QStringLiteral("Not programmed: downgrade declined"));
    QVERIFY2(!dialog.ResultDetail()->text().contains(QStringLiteral("--allow-downgrade")),
             qPrintable(dialog.ResultDetail()->text()));
    QVERIFY(!dialog.RetryButton()->isEnabled());
    QCOMPARE(dialog.Shift()->Summary()->text(), QStringLiteral("This shift: 1 passed, 0 failed"));
    QTest::qWait(100);
    QCOMPARE(sim->Requests().size(), sent);
    Picture(dialog, "downgrade-declined");
    answer = true;
    program();
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QCOMPARE(asked.size(), 2);
    Picture(dialog, "release-verified");
  }

 private:
  static void ActivateWindow(CFlashgateDlg& dialog) {
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
  }
  // A release of KT84LINK, signed with the key "release" in the test's folder.
  QString WriteRelease(const std::string& name, const char* version, std::uint32_t seed) {
    CReleaseManifest manifest;
    manifest.product = "KT84LINK";
    manifest.firmwareVersion = version;
    manifest.hexText = WriteHex(0x1D000000, test::RandomBytes(256, seed));
    manifest.hexSha256 = Sha256Hex(manifest.hexText);
    std::string text;
    CRelease made;
    std::string error;
    if (!MakeRelease(manifest, m_dir->Path().string() + "/release.pem", text, made, error)) qWarning("%s", error.c_str());
    return QString::fromStdString(m_dir->Write(name, text));
  }

  void LoadFirmware(CFlashgateDlg& dialog, std::size_t bytes) {
    dialog.LoadFirmwareFile(QString::fromStdString(m_dir->Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(bytes, 31)))));
    QVERIFY(dialog.ProgramButton()->isEnabled());
  }

  test::CTempDir m_settingsDir;
  std::optional<test::CTempDir> m_dir;
  std::string m_history;
};

}  // namespace flashgate

QTEST_MAIN(flashgate::FlashgateDlgLineTest)
#include "flashgate_dlg_line_test.moc"
