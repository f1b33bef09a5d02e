// SPDX-License-Identifier: Apache-2.0
// The window when runs fail: each kind of failure says why and what next, a list with a silent
// unit runs only that one again, and a socket that cannot be made is a result shown once.
#include "ui/flashgate_dlg.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "image/hex_writer.h"
#include "sim/device_sim.h"
#include "fast_timing.h"
#include "test_support.h"
#include "window_test_support.h"
#include "ui/device_table.h"

namespace flashgate {
namespace {

constexpr int kBlock = test::kWindowBlock;

using test::FastTiming;
using test::Picture;

std::unique_ptr<CDeviceSim> StartSim(int host, CDeviceSimOptions options = {}) { return test::StartWindowSim(host, options); }

// While set, every UDP socket this process asks for is refused as a process out of descriptors
// would be. Taking the descriptors themselves would starve the toolkit's own threads too, which
// abort when they find none, at a moment no test controls.
std::atomic<bool> g_refuseUdpSockets{false};

}  // namespace
}  // namespace flashgate

// Stands in for the C library's socket() in this test program only.
extern "C" int socket(int domain, int type, int protocol) {
  using SocketFunction = int (*)(int, int, int);
  static const auto real = reinterpret_cast<SocketFunction>(::dlsym(RTLD_NEXT, "socket"));
  if (flashgate::g_refuseUdpSockets.load() && domain == AF_INET && (type & 0xF) == SOCK_DGRAM) {
    errno = EMFILE;
    return -1;
  }
  return real(domain, type, protocol);
}

namespace flashgate {

class FlashgateDlgFailureTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    test::UseOwnSettings(m_settingsDir, "flashgate-gui-failure-test");
  }
  void init() { QSettings().clear(); }

  // Each kind of failure says why, what the unit holds now and what to do, with the phase and the time.
  void FailuresSayWhyAndWhatNext_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("outcome");
    QTest::newRow("silent") << 0 << "Why: the unit never answered" << "Next: check power, cable and address"
                            << static_cast<int>(ERunOutcome::NoResponse);
    QTest::newRow("cut while programming") << 1 << "Why: the unit stopped answering while programming."
                                           << "Next: the unit is erased and waits in its boot loader: Program again"
                                           << static_cast<int>(ERunOutcome::NoResponse);
    QTest::newRow("losing packets") << 2 << "the link is losing packets"
                                    << "Next: the unit is erased and waits in its boot loader: check the cable and the switch"
                                    << static_cast<int>(ERunOutcome::NoResponse);
    QTest::newRow("mismatch") << 3 << "Why: the device's CRC is 0x" << "Next: the unit waits in its boot loader with an unverified image"
                              << static_cast<int>(ERunOutcome::VerificationFailed);
  }
  void FailuresSayWhyAndWhatNext() {
    QFETCH(int, kind);
    QFETCH(QString, why);
    QFETCH(QString, next);
    QFETCH(int, outcome);
    test::CTempDir dir;
    CDeviceSimOptions options;
    // A frame here is a program request, first or sent again: the replies lost to every other
    // one of the first 18 make nine re-sends, and from 25 on nothing is answered.
    std::vector<std::size_t> silentFrom25;
    for (std::size_t frame = 25; frame <= 5000; ++frame) silentFrom25.push_back(frame);
    if (kind == 1) options.ignoreProgramFrames = silentFrom25;
    if (kind == 2) {
      options.dropProgramReplies = {1, 3, 5, 7, 9, 11, 13, 15, 17};
      options.ignoreProgramFrames = silentFrom25;
    }
    if (kind == 3) options.flipFlashBit = 0x1D000010;
    std::unique_ptr<CDeviceSim> sim = kind == 0 ? nullptr : StartSim(16 + kind, options);
    QVERIFY(kind == 0 || sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 2000, 10)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 16 + kind)));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
    QCOMPARE(static_cast<int>(*dialog.LastOutcome()), outcome);
    const QString detail = dialog.ResultDetail()->text();
    QVERIFY2(detail.contains(why) && detail.contains(next), qPrintable(detail));
    QVERIFY2(detail.contains(QStringLiteral(" s")), "the time taken");
    QVERIFY2(kind == 0 || detail.contains(QStringLiteral("boot loader 1.2")), "the version the device reported");
    QVERIFY(dialog.Table()->Text(0, CDeviceTable::Result).contains(why.mid(why.indexOf(QLatin1String("the ")))
                                                                        .section(QLatin1Char('.'), 0, 0)));
    QVERIFY(dialog.RetryButton()->isEnabled());
    QCOMPARE(dialog.RetryButton()->text(), QStringLiteral("&Retry"));
    const char* names[] = {"failure-silent", "failure-cut", "failure-loss", "failure-mismatch"};
    Picture(dialog, names[kind]);
  }

  // Four units from a list, one silent: three verify, the silent one fails with its own cause,
  // and "Program failed ones again" runs only it.
  void FourUnitsOneSilentAndOnlyItRunsAgain() {
    test::CTempDir dir;
    std::vector<std::unique_ptr<CDeviceSim>> sims;
    for (int host = 20; host <= 22; ++host) sims.push_back(StartSim(host));
    for (const auto& sim : sims) QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.SetJobs(2);
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 100, 11)))));
    const std::string list = dir.Write("units.txt", "# the line's units\n127.0.6.20-21\n127.0.6.22 SN-22\n127.0.6.23 SN-23\n");
    QVERIFY(dialog.LoadDeviceList(QString::fromStdString(list)));
    QCOMPARE(dialog.Table()->rowCount(), 4);
    QCOMPARE(dialog.Table()->Text(3, CDeviceTable::Unit), QStringLiteral("SN-23"));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastSummary().has_value(), 30000);
    QCOMPARE(dialog.ResultLine()->text(), QStringLiteral("3 of 4 verified; 1 failed"));
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("unit SN-23 at 127.0.6.23")), qPrintable(dialog.ResultDetail()->text()));
    for (int row = 0; row < 3; ++row) QVERIFY(dialog.Table()->Text(row, CDeviceTable::Result).startsWith(QString::fromUtf8("\u2713 verified")));
    QVERIFY2(dialog.Table()->Text(3, CDeviceTable::Result).contains(QStringLiteral("the unit never answered")),
             qPrintable(dialog.Table()->Text(3, CDeviceTable::Result)));
    QCOMPARE(dialog.RetryButton()->text(), QStringLiteral("P&rogram failed ones again"));
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("\u2717 3 of 4 verified; 1 failed \u2014 Flashgate"));
    Picture(dialog, "table");
    std::vector<std::size_t> before;
    for (const auto& sim : sims) before.push_back(sim->Requests().size());
    auto late = StartSim(23);
    QVERIFY(late);
    QTest::mouseClick(dialog.RetryButton(), Qt::LeftButton);
    QVERIFY(dialog.IsRunActive());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastSummary().has_value(), 30000);
    QCOMPARE(dialog.ResultLine()->text(), QStringLiteral("4 of 4 verified"));
    for (std::size_t i = 0; i < sims.size(); ++i) QCOMPARE(sims[i]->Requests().size(), before[i]);  // only the failed one ran
    QVERIFY(late->RunRequests() > 0);
    QVERIFY(!dialog.RetryButton()->isEnabled());
  }

  // A socket that cannot be made (this computer is out of descriptors) is a result, never a box
  // from inside the run: the box appears once, after the step, and while it is open the run is
  // held, so no other unit starts. The next unit runs once it is closed.
  void ASocketThatCannotBeMadeIsShownOnceAfterTheStep() {
    test::CTempDir dir;
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString((dir.Path() / "history.sqlite").string()));
    qputenv("FLASHGATE_LOCK_SCOPE", QByteArray::fromStdString("window-test-" + std::to_string(QCoreApplication::applicationPid())));
    auto sim = StartSim(42);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.SetJobs(2);
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 20, 13)))));
    // A first run opens what every run shares (the history).
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 42)));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QVERIFY(dialog.AddUnits(QStringLiteral("127.0.6.43 SN-A\n127.0.6.42 SN-B")));
    std::size_t sentBefore = 0;
    std::vector<QString> boxes;
    bool sentWhileOpen = false;
    dialog.SetErrorBox([&](QWidget*, const QString& title, const QString& text) {
      boxes.push_back(title + QStringLiteral("|") + text);
      g_refuseUdpSockets = false;
      QTest::qWait(300);  // the event loop runs, as it does under a modal box
      sentWhileOpen = sim->Requests().size() != sentBefore;
    });
    // The first unit's socket finds no descriptor; the second is asked for after the box.
    g_refuseUdpSockets = true;
    sentBefore = sim->Requests().size();
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastSummary().has_value(), 20000);
    g_refuseUdpSockets = false;
    qunsetenv("FLASHGATE_HISTORY");
    qunsetenv("FLASHGATE_LOCK_SCOPE");
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes.front(), QStringLiteral("Socket Error|Socket creation failed!"));
    QVERIFY2(!sentWhileOpen, "no other unit started while the box was open");
    const CUnitTable& units = dialog.UnitTable();
    QVERIFY(units.Row(0).result && units.Row(1).result);
    QCOMPARE(units.Row(0).result->outcome, ERunOutcome::PortFailed);
    QCOMPARE(units.Row(1).result->outcome, ERunOutcome::Verified);
  }

  // The setting replyLifetime holds for the next run; one that is no lifetime starts nothing and
  // says why, and never falls back to the default in silence.
  void AReplyLifetimeSettingThatIsNoLifetimeSendsNothing() {
    test::CTempDir dir;
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString((dir.Path() / "history.sqlite").string()));
    auto sim = StartSim(44);
    QVERIFY(sim);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 14)))));
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 44)));
    QSettings().setValue(QStringLiteral("replyLifetime"), QStringLiteral("0.1"));
    dialog.OnProgram();
    QVERIFY(!dialog.IsRunActive());
    QVERIFY2(dialog.ResultLine()->text().startsWith(QStringLiteral("Not started")), qPrintable(dialog.ResultLine()->text()));
    QVERIFY2(dialog.ResultDetail()->text().contains(QStringLiteral("the setting replyLifetime: '0.1' is not a reply lifetime")),
             qPrintable(dialog.ResultDetail()->text()));
    QTest::qWait(100);
    QCOMPARE(sim->Requests().size(), std::size_t{0});
    QSettings().setValue(QStringLiteral("replyLifetime"), QStringLiteral("30"));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 20000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    qunsetenv("FLASHGATE_HISTORY");
  }

 private:
  test::CTempDir m_settingsDir;
};

}  // namespace flashgate

QTEST_MAIN(flashgate::FlashgateDlgFailureTest)
#include "flashgate_dlg_failure_test.moc"
