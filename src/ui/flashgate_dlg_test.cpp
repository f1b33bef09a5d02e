// SPDX-License-Identifier: Apache-2.0
#include "ui/flashgate_dlg.h"

#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include "history/history_store.h"
#include "history/station_pools.h"
#include "image/hex_writer.h"
#include "station/unit_lock.h"
#include "sim/device_sim.h"
#include "fast_timing.h"
#include "test_support.h"
#include "window_test_support.h"
#include "ui/device_table.h"
#include "ui/history_view.h"
#include "ui/ipv4_edit.h"

namespace flashgate {
namespace {

constexpr int kBlock = test::kWindowBlock;

using test::FastTiming;

// Tells whether a log line ends with the given text. The CR LF is part of the search, so "Hex file
// loaded successfully" does not match a line that goes on after those words, while anything in
// front of them is allowed. Tests that look for part of a line search Log() directly.
bool LogHas(const CFlashgateDlg& dialog, const std::string& line) {
  return dialog.Log().find(line + "\r\n") != std::string::npos;
}

using test::NextTabStop;
using test::Picture;
using test::Type;

// Tests check the returned pointer with QVERIFY before they use it, and hold it in a local
// declared before the dialog. Locals are destroyed in reverse order, so the window goes first and
// its simulator outlives it. The tests use different host numbers, which keeps one test's device
// out of another's run.
std::unique_ptr<CDeviceSim> StartSim(int host, CDeviceSimOptions options = {}) { return test::StartWindowSim(host, options); }

}  // namespace

// Qt Test runs each private slot as a test, apart from initTestCase() and init(), and runs a slot
// that has a _data() partner once per row of that table. Most tests build a window, drive it
// through its public controls and wait with QTRY_ macros, which keep the event loop turning until
// a condition holds or the time is up. State outside the window is shared by the whole process:
// the QSettings store, and the environment variables some tests set before they build the window
// and unset afterwards.
class FlashgateDlgTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once, before the first init(). The order matters: init() clears whatever
  // store a plain QSettings() names, so the test's own store has to be in place by then.
  void initTestCase() {
    test::UseOwnSettings(m_settingsDir, "flashgate-gui-test");
  }
  // Runs before each test and each data row, so no address, file or unitData setting is carried
  // over. A test about remembered settings must therefore do its saving and its restoring in one
  // function.
  void init() { QSettings().clear(); }

  void InitialState() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.FocusFirstControl();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Flashgate"));
    QVERIFY(dialog.LoadButton()->isEnabled());
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    // isHidden() asks about the widget's own state. Unlike a test of isVisible(), it does not also
    // depend on whether the window around it is on screen.
    QVERIFY(dialog.ResetButton()->isHidden());
    QVERIFY(!dialog.windowIcon().isNull());
    QVERIFY2(!dialog.DeviceIp()->Address(), "the address starts empty");
    QCOMPARE(dialog.Table()->rowCount(), 1);  // one unit: a table of one row
    QVERIFY(dialog.FileCard()->text().startsWith(QStringLiteral("No firmware loaded")));
    QVERIFY(dialog.ResultTile()->isHidden());
    QCOMPARE(dialog.LoadButton()->text(), QStringLiteral("&Load Firmware"));
    QCOMPARE(dialog.ProgramButton()->text(), QStringLiteral("&Program"));
    QVERIFY(!dialog.ProgramButton()->toolTip().isEmpty());
    // The dialog is asked for its focus widget, not QApplication, because QWidget::focusWidget()
    // answers even when the window system has not made this window the active one.
    QCOMPARE(dialog.focusWidget(), dialog.DeviceIp()->Field(0));  // no address known: the keyboard starts there
    QCOMPARE(NextTabStop(dialog.DeviceIp()->Field(3)), static_cast<QWidget*>(dialog.UnitField()));  // the tab chain runs from the top
    Picture(dialog, "start");
  }

  // In the keys column "<" is a backspace and "^" pastes the clipboard column; other characters
  // are typed as they stand. The initial text is selected before the keys arrive, so the first one
  // replaces the first octet.
  void TypingAnAddress_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("address");  // empty: no address
    QTest::addColumn<QString>("message");  // what the refusal said; empty: nothing was refused
    QTest::newRow("typed") << "" << "" << "127.0.2.1" << "127.0.2.1" << "";
    QTest::newRow("two automatic moves") << "" << "" << "127.255.0.12" << "127.255.0.12" << "";
    QTest::newRow("above 255 is no address") << "" << "" << "127.0.2.300" << "" << "300 is not an octet (0–255)";
    QTest::newRow("a fourth digit in the last octet") << "" << "" << "30.0.0.2400" << "" << "an address has four octets";
    // The refused digit is not kept: after 300 the field still holds 30, yet it reads as no
    // address until it is edited, as the row "above 255" shows. Here the backspace leaves 3 and
    // the 1 makes it 31.
    QTest::newRow("retyped after a refusal") << "" << "" << "127.0.2.300<1" << "127.0.2.31" << "300 is not an octet (0–255)";
    // The third digit of 127 already moves to the next field, so the first dot is taken without
    // complaint. The second dot finds octet 2 empty and is refused, but typing carries on in that
    // field.
    QTest::newRow("a dot in an empty field") << "" << "" << "127..0.2.1" << "127.0.2.1" << "octet 2 is empty";
    QTest::newRow("an empty octet in the middle") << "" << "" << "127.0..1" << "" << "octet 3 is empty";
    QTest::newRow("a fifth octet") << "" << "" << "127.0.2.1.5" << "" << "an address has four octets";
    QTest::newRow("a fifth octet, deleted") << "" << "" << "127.0.2.1.5<<1" << "127.0.2.1" << "an address has four octets";
    QTest::newRow("letters are refused") << "" << "" << "12a7.0.2.1" << "127.0.2.1" << "“a” is not a digit";
    QTest::newRow("retyped over the old address") << "127.0.2.1" << "" << "127.0.2.3" << "127.0.2.3" << "";
    // The first backspace removes the 0, the second only moves back to the first field, and the
    // third removes the 7 there. The 7 typed next makes 127 again. If the move also deleted a
    // digit, the octet would end as 17.
    QTest::newRow("backspace in an empty field goes back") << "" << "" << "127.0<<<7.0.2.1" << "127.0.2.1" << "";
    QTest::newRow("incomplete") << "" << "" << "127.0.2" << "" << "";
    QTest::newRow("pasted whole") << "" << "127.0.2.9" << "^" << "127.0.2.9" << "";
    QTest::newRow("pasted nonsense changes nothing") << "127.0.2.1" << "hello.world" << "^" << "127.0.2.1" << "invalid device address 'hello.world'";
    QTest::newRow("pasted number too big") << "127.0.2.1" << "300" << "^" << "127.0.2.1" << "“300” is not an octet";
    QTest::newRow("pasted broadcast is refused") << "" << "255.255.255.255" << "^" << "" << "invalid device address '255.255.255.255'";
    // Compare the row above: pasted, the same text is refused with a message. Typed, each octet is
    // within range, so no key is refused and only Address() shows that the whole is no address.
    QTest::newRow("typed broadcast is not an address") << "" << "" << "255.255.255.255" << "" << "";
  }
  // Drives a bare CIpv4Edit without the dialog. Each row checks two things separately: what
  // Address() reads after the last key, and whether anything was refused on the way, since a row
  // can be refused once and still end with a good address.
  void TypingAnAddress() {
    QFETCH(QString, initial);
    QFETCH(QString, clipboard);
    QFETCH(QString, keys);
    QFETCH(QString, address);
    QFETCH(QString, message);
    CIpv4Edit edit;
    QStringList refusals;
    // Collects the refusals in order. Only the first is compared below, and by its beginning, so a
    // row's message may leave out the end of the text and later refusals do not count.
    connect(&edit, &CIpv4Edit::Refused, [&](const QString& why) { refusals << why; });
    edit.show();
    QApplication::setActiveWindow(&edit);
    // Typed keys go to the widget with the keyboard focus, which exists only once the window is
    // active. Without this wait the first keys could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    if (!initial.isEmpty()) QVERIFY(edit.SetText(initial));
    // Set for rows with an empty clipboard too, so text from an earlier row cannot be pasted.
    QApplication::clipboard()->setText(clipboard);
    edit.Field(0)->setFocus();
    edit.Field(0)->selectAll();
    Type(keys);
    const auto read = edit.Address();
    if (address.isEmpty()) {
      QVERIFY2(!read, qPrintable(edit.Text()));
    } else {
      QVERIFY2(read, qPrintable(edit.Text()));
      // Address() gives a number, not text, so the expected string is converted to the same form
      // before the comparison.
      QCOMPARE(*read, test::NetworkAddress(address.toStdString()));
    }
    if (message.isEmpty()) {
      QVERIFY2(refusals.isEmpty(), qPrintable(refusals.join(QStringLiteral("; "))));
    } else {
      QVERIFY2(!refusals.isEmpty() && refusals.first().startsWith(message), qPrintable(refusals.join(QStringLiteral("; "))));
    }
  }

  // The same strings the command line refuses, with the same message, and nothing changed.
  void DeviceArgumentIsRefusedWhole() {
    // A valid address goes in first, so that a refusal has something to spoil. The last check
    // finds it unchanged after both refusals.
    CFlashgateDlg dialog(FastTiming());
    QVERIFY(dialog.SetDeviceAddress(QStringLiteral("127.0.6.9")));
    QVERIFY(!dialog.SetDeviceAddress(QStringLiteral("1000.0.0.1")));
    QVERIFY2(LogHas(dialog, "invalid device address '1000.0.0.1': expected an IPv4 address such as 127.0.0.1"),
             dialog.Log().c_str());
    // This one is well formed, unlike 1000.0.0.1, but it is a multicast address and cannot name
    // one device.
    QVERIFY(!dialog.SetDeviceAddress(QStringLiteral("224.0.0.1")));
    QCOMPARE(dialog.DeviceIp()->Text(), QStringLiteral("127.0.6.9"));
  }

  // Loads a good file and then a bad one into the same window. Program being disabled at the end
  // shows that the earlier image does not stay ready behind a failed load.
  void LoadStatesTheRangeAndAFailedLoadDisablesProgram() {
    test::CTempDir dir;
    CFlashgateDlg dialog(FastTiming());
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("good.hex", WriteHex(0x1D000000, test::RandomBytes(64, 1)))));
    QVERIFY(dialog.ProgramButton()->isEnabled());
    QVERIFY(LogHas(dialog, "Hex file loaded successfully"));
    // The file's records start at 0x1D000000, while the log and the card give the range 0x80000000
    // higher, at 0x9D000000. The search stops at "CRC 0x" because the digits depend on the data.
    QVERIFY2(dialog.Log().find("64 data bytes; range to verify 0x9D000000, 64 bytes, CRC 0x") != std::string::npos,
             dialog.Log().c_str());
    const QString card = dialog.FileCard()->text();
    QVERIFY2(card.contains(QStringLiteral("good.hex")) && card.contains(QStringLiteral("64 data bytes")) &&
                 card.contains(QStringLiteral("range 0x9D000000, 64 bytes, CRC 0x")) &&
                 card.contains(QStringLiteral("bytes on disk")),
             qPrintable(card));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("bad.hex", "hello\n")));
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    QVERIFY(LogHas(dialog, "Hex file loading failed"));
    QVERIFY(dialog.Log().find("line 1: not a record") != std::string::npos);
    QVERIFY2(dialog.FileCard()->text().startsWith(QStringLiteral("No firmware loaded")), "the card shows no file that failed");
  }

  void CancelledFileDialogChangesNothing() {
    test::CTempDir dir;
    CFlashgateDlg dialog(FastTiming());
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("good.hex", WriteHex(0x1D000000, test::RandomBytes(64, 1)))));
    QString askedIn;
    dialog.SetFileChooser([&](QWidget*, const QString& folder) {
      askedIn = folder;
      return QString();
    });
    // Taken after the load and just before the cancelled one, so a single line logged by the
    // cancel would make the comparison fail.
    const std::string before = dialog.Log();
    dialog.OnLoadFirmware();
    QCOMPARE(askedIn, QString::fromStdString(dir.Path().string()));  // the dialog opens in the last file's folder
    QCOMPARE(dialog.Log(), before);
    QVERIFY(dialog.ProgramButton()->isEnabled());
  }

  void DroppedFileLoads() {
    test::CTempDir dir;
    CFlashgateDlg dialog(FastTiming());
    // The events hold only a pointer to this object, so it must live until both have been
    // delivered.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.Write("drop.hex", WriteHex(0x1D000000, test::RandomBytes(32, 3)))))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Both events are sent by hand. Qt itself delivers a drop only where the drag was accepted,
    // and sendEvent() skips that rule, so acceptance has to be checked separately before the drop.
    QApplication::sendEvent(&dialog, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &drop);
    QVERIFY(LogHas(dialog, "Hex file loaded successfully"));
    QVERIFY(dialog.ProgramButton()->isEnabled());
  }

  // The address is read once, at Program; the fields, Load and dropping are locked until the
  // run ends, and the run goes to the first address whatever happens to the fields.
  void TargetIsLockedForTheRun() {
    test::CTempDir dir;
    CDeviceSimOptions slow;
    // The delayed replies and the 32,000 bytes of data stretch the run, so that the passing states
    // below can be caught while they last.
    slow.replyDelayMs = 3;
    auto first = StartSim(1, slow);
    auto second = StartSim(2);
    QVERIFY(first && second);
    const std::vector<std::uint8_t> data = test::RandomBytes(16 * 2000, 2);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 1)));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, data))));
    // The click is handled before mouseClick() returns, so the locks are checked at once and
    // without waiting: there is no moment after Program when the target could still be edited.
    QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
    QVERIFY(!dialog.DeviceIp()->isEnabled());
    QVERIFY(!dialog.LoadButton()->isEnabled());
    QVERIFY(!dialog.acceptDrops());
    QVERIFY2(dialog.Log().find("to the device at 127.0.6.1") != std::string::npos, dialog.Log().c_str());
    QVERIFY(dialog.UnitField()->isEnabled());  // ready for the next serial, which waits there
    QVERIFY(dialog.StopButton()->isEnabled());
    // The wait for the boot loader is a busy bar with the time it may still take, never a filling one.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.StatusLine()->text().startsWith(QStringLiteral("Waiting for boot loader: ")), 2000);
    QVERIFY2(dialog.StatusLine()->text().endsWith(QStringLiteral(" s left")), qPrintable(dialog.StatusLine()->text()));
    // A maximum of 0, with the minimum at 0 too, is how QProgressBar is told to show a busy
    // indicator instead of a share done.
    QCOMPARE(dialog.ProgressBar()->maximum(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.StatusLine()->text().startsWith(QStringLiteral("Programming")) &&
                                 dialog.ProgressBar()->value() > 0,
                             10000);
    QVERIFY(!dialog.Table()->Text(0, CDeviceTable::Percent).isEmpty());
    Picture(dialog, "run");
    // Disabling a widget stops the user's input, not calls from code, so this does change the
    // fields during the run. The run must go on with the address it read at the start.
    dialog.DeviceIp()->SetText(QString::fromStdString(test::LoopbackAddress(kBlock, 2)));  // as a slip would
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QVERIFY(std::equal(data.begin(), data.end(), first->Flash().begin()));
    QVERIFY2(second->Requests().empty(), "nothing went to the other address");
    QVERIFY(dialog.DeviceIp()->isEnabled());
    QVERIFY(dialog.LoadButton()->isEnabled());
    QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.UnitField()));  // the next unit
  }

  // Each run starts a fresh log and bar, and ends with a result line that says how it went.
  void EachRunEndsWithItsOwnResult() {
    test::CTempDir dir;
    const std::string history = (dir.Path() / "history.sqlite").string();
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString(history));
    auto good = StartSim(3);
    CDeviceSimOptions flipped;
    // The bit lies 16 bytes into an 800-byte image, so it is inside the range whose CRC is
    // compared, and the run must end in a mismatch.
    flipped.flipFlashBit = 0x1D000010;
    auto bad = StartSim(4, flipped);
    QVERIFY(good && bad);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 50, 5)))));
    struct CRun {
      int host;
      ERunOutcome outcome;
      const char* result;
      const char* picture;
    };
    // Hosts 3 and 4 have a simulator and host 5 has none, which gives the third outcome. One
    // window takes all three runs in turn, so each also shows that nothing of the run before is
    // left over.
    for (const CRun run : {CRun{3, ERunOutcome::Verified, "Verified: CRC 0x", "success"},
                           CRun{4, ERunOutcome::VerificationFailed, "Verification failed: the device's CRC is 0x", "failure"},
                           CRun{5, ERunOutcome::NoResponse, "Failed: no response from the device", nullptr}}) {
      const QString sentence = QString::fromLatin1(run.result);
      dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, run.host)));
      QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
      QVERIFY(dialog.ResultTile()->isHidden());
      // Right after the click the bar may be in its busy state, with a maximum of 0, where value
      // and maximum can be equal without the bar being full. The second half of the test allows
      // for that.
      QVERIFY(dialog.ProgressBar()->value() < dialog.ProgressBar()->maximum() || dialog.ProgressBar()->maximum() == 0);  // a fresh bar
      QVERIFY(dialog.Log().find("Verification successfull") == std::string::npos);  // a fresh log
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
      QCOMPARE(*dialog.LastOutcome(), run.outcome);
      // A few words in large type, the whole sentence below them.
      QCOMPARE(dialog.ResultLine()->text(), sentence.left(sentence.indexOf(QLatin1Char(':'))));
      QVERIFY2(dialog.ResultDetail()->text().startsWith(sentence), qPrintable(dialog.ResultDetail()->text()));
      const bool verified = run.outcome == ERunOutcome::Verified;
      // Compares two truth values, so it checks both directions: full after a verified run, and
      // not full after either failure.
      QCOMPARE(dialog.ProgressBar()->value() == dialog.ProgressBar()->maximum(), verified);  // a full bar only for success
      QVERIFY(dialog.ResultTile()->styleSheet().contains(verified ? QStringLiteral("#1e7b34") : QStringLiteral("#b3261e")));
      // The tile names the unit and the file, and the time taken, whatever the outcome.
      const QString detail = dialog.ResultDetail()->text();
      QVERIFY2(detail.contains(QString::fromStdString(test::LoopbackAddress(kBlock, run.host))) &&
                   detail.contains(QStringLiteral("fw.hex")) && detail.contains(QStringLiteral(" s")),
               qPrintable(detail));
      QVERIFY(dialog.ResultLine()->font().pointSizeF() >= 2 * dialog.LogBox()->font().pointSizeF());
      QCOMPARE(dialog.ResultDetail()->font().pointSizeF(), dialog.LogBox()->font().pointSizeF());
      if (run.picture != nullptr) Picture(dialog, run.picture);
    }
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("file's is 0x")) ||
                 dialog.LastOutcome() == ERunOutcome::NoResponse,
             "the mismatch named both CRCs");
    // Each run is in the history, as the command line's are.
    qunsetenv("FLASHGATE_HISTORY");
    CHistoryStore store;
    std::string error;
    QVERIFY2(store.Open(history, error, true), error.c_str());
    std::vector<CHistoryRow> rows;
    // The empty query returns the rows in the order of the runs, oldest first, and the loop below
    // relies on it. The history window shows them the other way round.
    QVERIFY(store.Query({}, rows, error));
    QCOMPARE(rows.size(), std::size_t{3});
    const char* outcomes[] = {"verified", "verification_failed", "no_response"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      QCOMPARE(rows[i].outcome, std::string(outcomes[i]));
      QCOMPARE(rows[i].command, std::string("program"));
      // The runs used hosts 3, 4 and 5 in that order, so row i belongs to host 3 + i.
      QCOMPARE(rows[i].device, test::LoopbackAddress(kBlock, static_cast<int>(3 + i)));
      // A SHA-256 is 32 bytes, written here as 64 hex digits.
      QCOMPARE(rows[i].fileSha256.size(), std::size_t{64});
      QVERIFY(!rows[i].phases.empty() && rows[i].phases != "[]");
    }
  }

  // The window's run is recorded as the command line's is: its row is written before anything
  // is sent (and so is there while the device hangs), and ended by Stop as interrupted.
  void ARunIsRecordedBeforeItSendsAndWhenItEnds() {
    test::CTempDir dir;
    const std::string history = (dir.Path() / "history.sqlite").string();
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString(history));
    CDeviceSimOptions silent;
    // Other commands are still answered, so the run gets through the earlier steps and then stands
    // still in programming. That gives the test time to read the history in the middle of a run.
    silent.ignoreCommands = {CMD_PROGRAM.value};  // programming hangs until Stop
    auto sim = StartSim(41, silent);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 50, 6)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 41)));
    QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.StatusLine()->text().startsWith(QStringLiteral("Programming")), 10000);
    // Opens the history anew on each call, so it sees what has reached the file and not what the
    // window holds in memory. QVERIFY cannot be used here because it returns without a value; a
    // failure prints a warning and leaves the result empty, which the size checks then catch.
    const auto rows = [&history] {
      CHistoryStore store;
      std::string error;
      std::vector<CHistoryRow> found;
      if (!store.Open(history, error, true) || !store.Query({}, found, error)) qWarning("%s", error.c_str());
      return found;
    };
    const auto during = rows();
    QCOMPARE(during.size(), std::size_t{1});
    QCOMPARE(during[0].state, std::string("started"));
    QCOMPARE(during[0].device, test::LoopbackAddress(kBlock, 41));
    QTest::mouseClick(dialog.StopButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Interrupted);
    const auto after = rows();
    // Still one row: the end of the run updates the row written at its start and does not add a
    // second.
    QCOMPARE(after.size(), std::size_t{1});
    QCOMPARE(after[0].state, std::string("ended"));
    QCOMPARE(after[0].outcome, std::string("interrupted"));
    qunsetenv("FLASHGATE_HISTORY");
  }

  // With the station's unit-data setting, each unit gets its own values: the device holds them,
  // and the tile, the unit's row and the history say which.
  void EachUnitsOwnDataIsWrittenAndShown() {
    test::CTempDir dir;
    const std::string history = (dir.Path() / "history.sqlite").string();
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString(history));
    {
      CHistoryStore store;
      std::string error;
      QVERIFY2(store.Open(history, error), error.c_str());
      CStationPools pools(store);
      CPool mac;
      mac.name = "mac";
      mac.kind = EPoolKind::Mac;
      // The pool covers 256 values, from 02:00:00:00:30:00 to 02:00:00:00:30:FF. Nothing has been
      // drawn from it yet, so the first unit is expected to get the first value.
      mac.first = 0x020000003000ull;
      mac.last = 0x0200000030FFull;
      QVERIFY2(pools.AddPool(mac, false, error), error.c_str());
    }
    // The addresses are in the 0x9D000000 range and the simulator's flash is indexed from 0, so
    // the mac is found at offset 0x1000 and the serial at 0x1010. The firmware is 1,024 bytes, up
    // to offset 0x400, so neither field overlaps it.
    QSettings().setValue(QStringLiteral("unitData"),
                         QString::fromStdString(dir.Write("unit-data.json", R"({"fields": [
                           {"name": "mac", "address": "0x9D001000", "format": "mac", "pool": "mac"},
                           {"name": "serial", "address": "0x9D001010", "format": "text:12", "from": "unit"}]})")));
    auto sim = StartSim(42);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 64, 7)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 42)));
    dialog.UnitField()->setText(QStringLiteral("SN-W1"));
    QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    // Held in one local because the pairs of iterators below must come from the same vector.
    const std::vector<std::uint8_t> flash = sim->Flash();
    // The six bytes stand in the order in which the address is written, highest first.
    QCOMPARE(std::vector<std::uint8_t>(flash.begin() + 0x1000, flash.begin() + 0x1006),
             (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00, 0x30, 0x00}));
    // The field has room for 12 characters; only the five of the serial are compared.
    QCOMPARE(std::string(flash.begin() + 0x1010, flash.begin() + 0x1015), std::string("SN-W1"));
    const QString shown = QStringLiteral("mac 02:00:00:00:30:00, serial SN-W1");
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("Unit data: ") + shown), qPrintable(dialog.ResultDetail()->text()));
    QVERIFY2(dialog.Table()->Text(0, CDeviceTable::Result).contains(shown), qPrintable(dialog.Table()->Text(0, CDeviceTable::Result)));
    Picture(dialog, "unit-data");
    CHistoryView view(history);
    view.show();
    QTRY_VERIFY(view.Table()->rowCount() == 1);
    QCOMPARE(view.Table()->item(0, 8)->text(), shown);
    QSettings().remove(QStringLiteral("unitData"));
    qunsetenv("FLASHGATE_HISTORY");
  }

  // A unit that another run on this computer holds (a command line, another window) is refused
  // before anything is sent, and the tile says who holds it.
  void AUnitAnotherRunHoldsIsRefusedInTheTile() {
    test::CTempDir dir;
    // Set before the lock is taken, so that the holder below and the window's run both work under
    // it. The process id makes the name differ between test processes that run at the same time.
    qputenv("FLASHGATE_LOCK_SCOPE", QByteArray::fromStdString("window-test-" + std::to_string(QCoreApplication::applicationPid())));
    const std::string address = test::LoopbackAddress(kBlock, 40);
    CUnitLock other;
    std::string why;
    // The test process itself plays the other run. That is why the tile is expected to name this
    // process's own pid as the holder.
    QCOMPARE(other.Take(test::NetworkAddress(address), "flashgate", ECommand::Program, "", why), EUnitLock::Taken);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 50, 5)))));
    dialog.SetDeviceAddress(QString::fromStdString(address));
    QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    // There is no simulator at this address. A run that went as far as sending would end as
    // NoResponse, so Busy also shows that the refusal came before the network was tried.
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Busy);
    QVERIFY2(dialog.ResultLine()->text().startsWith(QStringLiteral("Busy")), qPrintable(dialog.ResultLine()->text()));
    const QString holder = QStringLiteral("%1 is being flashed by flashgate program, pid %2")
                               .arg(QString::fromStdString(address))
                               .arg(QCoreApplication::applicationPid());
    QVERIFY2(dialog.ResultDetail()->text().contains(holder), qPrintable(dialog.ResultDetail()->text()));
    QVERIFY(!dialog.Log().empty());
    other.Release();
    qunsetenv("FLASHGATE_LOCK_SCOPE");
  }

  // A result speaks of the target it was for: a new file, another address or a failed load
  // takes it off the screen and out of the title at once.
  void ResultIsClearedByEveryChange_data() {
    // The numbers select the matching "if" in the test body, so a new row needs its own branch
    // there.
    QTest::addColumn<int>("change");
    QTest::newRow("another address") << 0;
    QTest::newRow("another file") << 1;
    QTest::newRow("a failed load") << 2;
    QTest::newRow("another unit") << 3;
    QTest::newRow("a list of units") << 4;
  }
  void ResultIsClearedByEveryChange() {
    QFETCH(int, change);
    test::CTempDir dir;
    auto sim = StartSim(10);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 2)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 10)));
    // The run must verify first: without a result on the screen, the checks at the end would pass
    // with nothing having been cleared.
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("\u2713 Verified \u2014 Flashgate"));
    if (change == 0) dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 11)));
    if (change == 1) dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("other.hex", WriteHex(0x1D000000, test::RandomBytes(64, 3)))));
    // A well-formed Intel HEX record with a wrong checksum. Its bytes add up to 0x0E (04 + 01 + 02
    // + 03 + 04), which calls for F2 at the end, and it has F0.
    if (change == 2) dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("bad.hex", ":0400000001020304F0\n")));
    if (change == 3) QTest::keyClicks(dialog.UnitField(), QStringLiteral("SN-2"));
    // AddUnits() refuses while a run is active, so this relies on the wait for the outcome above.
    // On success it goes through ListBegun() to TargetsChanged().
    if (change == 4) QVERIFY(dialog.AddUnits(QString::fromStdString(test::LoopbackAddress(kBlock, 11))));
    // These checks do not wait: the old result has to be gone when the changing call returns, not
    // at some later turn of the event loop.
    QVERIFY(!dialog.LastOutcome().has_value());
    QVERIFY(dialog.ResultTile()->isHidden());
    QVERIFY(dialog.ResultLine()->text().isEmpty());
    QVERIFY(dialog.ResultTile()->styleSheet().isEmpty());
    QVERIFY(dialog.Table()->Text(0, CDeviceTable::Result).isEmpty());
    QVERIFY(!dialog.RetryButton()->isEnabled());
    QCOMPARE(dialog.ProgressBar()->value(), 0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Flashgate"));
  }

  // The loaded copy of a file that has changed on disk (same size, same time) is not flashed;
  // the window says so and offers to load it again, and only the new content then goes out.
  void AFileChangedOnDiskIsNotFlashed() {
    test::CTempDir dir;
    auto sim = StartSim(12);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    int asked = 0;
    bool reload = false;
    // Counts the questions and answers with the current value of reload, so the test can change
    // the answer between two presses of Program without setting a new handler.
    dialog.SetReloadQuestion([&](QWidget*, const QString&) {
      ++asked;
      return reload;
    });
    const auto first = test::RandomBytes(64, 4);
    const auto second = test::RandomBytes(64, 5);
    const std::string path = dir.Write("fw.hex", WriteHex(0x1D000000, first));
    dialog.LoadFirmwareFile(QString::fromStdString(path));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 12)));
    // Keeps the time stamp, overwrites the file with data of the same length, and puts the stamp
    // back. Neither size nor time then gives the change away; only the content does.
    const auto written = std::filesystem::last_write_time(path);
    dir.Write("fw.hex", WriteHex(0x1D000000, second));
    std::filesystem::last_write_time(path, written);
    dialog.OnProgram();
    QCOMPARE(asked, 1);
    QVERIFY(!dialog.IsRunActive());
    QVERIFY(dialog.Log().find("has changed on disk since it was loaded; it was not flashed") != std::string::npos);
    // Gives a request sent by mistake time to arrive, so that the count of 0 means something.
    QTest::qWait(200);
    QCOMPARE(sim->RequestCount(CMD_REBOOT), 0u);
    reload = true;
    // Saying yes loads the new content but does not start a run. It takes another press of
    // Program, the third, to flash it.
    dialog.OnProgram();
    QCOMPARE(asked, 2);
    QVERIFY(!dialog.IsRunActive());
    dialog.OnProgram();
    QCOMPARE(asked, 2);  // the file reloaded is as it is on disk: no question
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    QVERIFY(std::equal(second.begin(), second.end(), sim->Flash().begin()));
  }

  // Closing during a run asks first; a run that ends meanwhile answers the question, so no box
  // is left saying "being programmed" over the result.
  void ARunThatEndsTakesTheCloseQuestionAway() {
    test::CTempDir dir;
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 6)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 13)));  // nothing answers
    dialog.OnProgram();
    QVERIFY(dialog.IsRunActive());
    bool questionShown = false;
    QTimer watch;
    // The question may run an event loop of its own inside close(), during which this function
    // stands still. Timers fire there too, so the watch sees the box, and once set the flag stays
    // set after the box has gone.
    connect(&watch, &QTimer::timeout, [&] { questionShown = questionShown || qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); });
    watch.start(20);
    // Closing from a timer puts the close in the middle of the run, while the event loop is
    // already turning in the wait below.
    QTimer::singleShot(50, &dialog, [&] { dialog.close(); });
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, 5000);
    QVERIFY(questionShown);
    // A question taken away by the end of the run must count as "do not close", so the window with
    // the result is still there.
    QVERIFY(dialog.isVisible());
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::NoResponse);
  }

  // Three windows in turn: the first saves, the second restores, and the third restores after the
  // file has been deleted. The first two are in blocks of their own so that each is destroyed
  // before the next is built.
  void SettingsAreRestoredAndAGoneFileIsReported() {
    test::CTempDir dir;
    const std::string file = dir.Write("kept.hex", WriteHex(0x1D000000, test::RandomBytes(64, 7)));
    {
      CFlashgateDlg dialog(FastTiming());
      dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 6)));
      dialog.LoadFirmwareFile(QString::fromStdString(file));
      // No simulator has this address, so the run fails. The address is still expected back in the
      // next window: using it is enough, success is not needed.
      dialog.OnProgram();  // the address is remembered when it is used
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    }
    {
      CFlashgateDlg dialog(FastTiming());
      dialog.show();
      dialog.RestoreSettings();
      dialog.FocusFirstControl();
      QCOMPARE(dialog.DeviceIp()->Text(), QString::fromStdString(test::LoopbackAddress(kBlock, 6)));
      QVERIFY(LogHas(dialog, "Hex file loaded successfully"));
      QVERIFY(dialog.ProgramButton()->isEnabled());
      QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.UnitField()));  // file and address known: the unit, then Enter
    }
    std::filesystem::remove(file);
    CFlashgateDlg dialog(FastTiming());
    dialog.RestoreSettings();
    QVERIFY2(dialog.Log().find("is no longer there") != std::string::npos, dialog.Log().c_str());
    QVERIFY(!dialog.ProgramButton()->isEnabled());
  }

  void LogKeepsItsNewestLineInView() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    // Each line has at least 20 characters, so 3,000 of them come to more than 60,000, well past
    // the 32,767 checked below.
    for (int i = 0; i < 3000; ++i) dialog.AppendLog("line " + std::to_string(i) + " of a long log");
    QVERIFY(dialog.Log().size() > 32767);
    const QScrollBar* bar = dialog.LogBox()->verticalScrollBar();
    // Without this check the next one would also pass for a log that needs no scrolling, where
    // value and maximum are both 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
  }

  // In a QDialog, Enter normally presses the default button, which can end the dialog. The spy
  // would catch that through finished(), which QDialog sends when it is accepted or rejected.
  void EnterInTheAddressFieldKeepsTheWindowOpen() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.DeviceIp()->Field(0)->setFocus();
    QTest::keyClick(dialog.DeviceIp()->Field(0), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished.count(), 0);
  }

  void UsableAtASmallSize() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.resize(dialog.minimumSizeHint());
    QVERIFY(dialog.ProgramButton()->width() > 0 && dialog.DeviceIp()->Field(3)->width() > 0);
    // Measured with the field's own font, so the check that a three-digit octet fits holds for
    // whatever font the computer uses.
    QVERIFY(dialog.DeviceIp()->Field(3)->width() >= dialog.DeviceIp()->Field(3)->fontMetrics().horizontalAdvance(QStringLiteral("255")));
    Picture(dialog, "small");
  }

  // Program with an address that is not whole says why next to the fields and puts the
  // keyboard where the fix goes; Enter in the address or the unit starts the run.
  void EnterProgramsAndAnIncompleteAddressIsShown() {
    test::CTempDir dir;
    auto sim = StartSim(14);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 8)))));
    dialog.DeviceIp()->Field(0)->setFocus();
    // 127 moves on by itself and the dot is absorbed, so the 0 lands in the second field, which
    // then gets the Enter.
    Type(QStringLiteral("127.0"));
    QTest::keyClick(dialog.DeviceIp()->Field(1), Qt::Key_Return);
    QVERIFY(!dialog.IsRunActive());
    QCOMPARE(dialog.AddressNote()->text(), QStringLiteral("an address has four octets; octet 3 is empty"));
    // Octets are counted from 1 in the message and fields from 0 in the code: octet 3 is Field(2).
    QCOMPARE(QApplication::focusWidget(), dialog.DeviceIp()->Field(2));
    Type(QStringLiteral("6.14"));
    QVERIFY(dialog.AddressNote()->text().isEmpty());  // the note goes with the fault
    // Sent to whichever widget has the focus, as a real key would be, and not to a field chosen by
    // the test.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(dialog.IsRunActive());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
  }

  // A request that goes unanswered is shown as sent again while it happens, not as a frozen bar;
  // the line agrees with the log's phase.
  void ResendsAreShownAsTheyHappen() {
    test::CTempDir dir;
    CDeviceSimOptions deaf;
    deaf.ignoreCommands = {CMD_ERASE};
    auto sim = StartSim(24, deaf);
    QVERIFY(sim);
    CSequenceTiming timing = FastTiming();
    // The 3 is the number of attempts, seen again in the "(2/3)" of the status line.
    timing.erase = {3, 300};
    CFlashgateDlg dialog(timing);
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 12)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 24)));
    dialog.OnProgram();
    // This text stands only until the next attempt or the end of the run, so it is polled for and
    // not read once.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.StatusLine()->text() == QStringLiteral("Erasing: no answer, sending again (2/3)"), 5000);
    QCOMPARE(dialog.ProgressBar()->maximum(), 0);  // a wait, not progress
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::NoResponse);
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("stopped answering while erasing")),
             qPrintable(dialog.ResultDetail()->text()));
  }

  // Scan, Program, next at one factory address: the scanner types the serial and Enter; the
  // result stays while the cleared unit field waits for the next; each serial is in the history.
  void ScanProgramNext() {
    test::CTempDir dir;
    const std::string history = (dir.Path() / "history.sqlite").string();
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString(history));
    auto sim = StartSim(15);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 15)));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 9)))));
    dialog.FocusFirstControl();
    // The checks at the top of the second round are about the first run: its end must have emptied
    // the unit field and given it the keyboard, because the test does neither itself. The address
    // and file are set once, before the loop.
    for (const char* serial : {"SN-0001", "SN-0002"}) {
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.UnitField()));
      QVERIFY(dialog.UnitField()->text().isEmpty());
      Type(QString::fromLatin1(serial));
      QVERIFY(dialog.ResultTile()->isHidden());  // the new serial is another unit: the last result goes
      QTest::keyClick(dialog.UnitField(), Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
      QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
      QVERIFY2(dialog.ResultDetail()->text().contains(QString::fromLatin1(serial)), qPrintable(dialog.ResultDetail()->text()));
      QCOMPARE(dialog.Table()->Text(0, CDeviceTable::Unit), QString::fromLatin1(serial));
    }
    qunsetenv("FLASHGATE_HISTORY");
    CHistoryView view(history);
    // Read without show() or a wait, so the view has to fill its table as it is built.
    QCOMPARE(view.Table()->rowCount(), 2);
    QCOMPARE(view.Table()->item(0, 1)->text(), QStringLiteral("SN-0002"));  // newest first
    QCOMPARE(view.Table()->item(1, 1)->text(), QStringLiteral("SN-0001"));
    QCOMPARE(view.Table()->item(0, 5)->text(), QStringLiteral("verified"));
    // Leaves one row in the table. The export below is expected to hold just that row, so it
    // follows the filter and not the whole history.
    view.UnitFilter()->setText(QStringLiteral("SN-0001"));
    QCOMPARE(view.Table()->rowCount(), 1);
    view.show();
    Picture(view, "history");
    const QString csv = QString::fromStdString((dir.Path() / "export.csv").string());
    QVERIFY(view.ExportCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting after a final CR LF leaves an empty last piece, which SkipEmptyParts drops. What
    // remains is the header and one record, hence 2.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QStringLiteral("id,state,started_at")));
    // The commas on both sides make this match a whole field and not part of a longer serial.
    QVERIFY(lines[1].contains(QStringLiteral(",SN-0001,")));
  }

 private:
  // A member and not a local of initTestCase(), so the directory lasts as long as the test object
  // and is there for the settings of every test.
  test::CTempDir m_settingsDir;
};

}  // namespace flashgate

QTEST_MAIN(flashgate::FlashgateDlgTest)
#include "flashgate_dlg_test.moc"
