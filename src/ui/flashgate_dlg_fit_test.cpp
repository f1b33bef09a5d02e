// SPDX-License-Identifier: Apache-2.0
// The window fits the screen it opens on, in every state: before a run, during one, after a
// failure and with a list of sixteen units. Run under a real X server without a window manager
// (Xvfb at 1024 by 600, and at 1920 by 1080 with scale 2), where nothing but the window itself
// keeps it on the screen; the pictures are for a person to look at.
#include "ui/flashgate_dlg.h"

#include <filesystem>
#include <functional>
#include <optional>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "checksum/sha256.h"
#include "image/hex_writer.h"
#include "release/release_file.h"
#include "release_keys.h"
#include "fast_timing.h"
#include "test_support.h"
#include "window_test_support.h"
#include "ui/device_table.h"
#include "ui/history_view.h"
#include "ui/shift_view.h"
#include "ui/window_language.h"

namespace flashgate {
namespace {

QString Describe(const QRect& r) { return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()); }

// The part of a widget the window shows, in the window's pixels: empty when it is scrolled away
// or outside.
bool Seen(const QWidget* widget) { return widget->isVisible() && !widget->visibleRegion().isEmpty(); }

}  // namespace

class FlashgateDlgFitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    test::UseOwnSettings(m_settingsDir, "flashgate-gui-fit-test");
    // In the language the run asks for (LANGUAGE=de: the longer German words must fit too).
    const QString language = InstallWindowLanguage(*qApp);
    qputenv("FLASHGATE_HISTORY", QByteArray::fromStdString((m_dir.Path() / "history.sqlite").string()));
    m_room = QGuiApplication::primaryScreen()->availableGeometry();
    m_tag = QStringLiteral("%1x%2").arg(m_room.width()).arg(m_room.height());
    if (QGuiApplication::primaryScreen()->devicePixelRatio() > 1.0) m_tag += QStringLiteral("-scale-2");
    if (language != QStringLiteral("en")) m_tag += QLatin1Char('-') + language;
    qInfo("screen %s, available %s, scale %.1f, platform %s", qPrintable(QGuiApplication::primaryScreen()->name()),
          qPrintable(Describe(m_room)), QGuiApplication::primaryScreen()->devicePixelRatio(),
          qPrintable(QGuiApplication::platformName()));
  }

  void OneUnitInEveryState() {
    CSequenceTiming timing = test::FastTiming();
    timing.info = {400, 25};  // the wait for a loader lasts long enough to be looked at
    CFlashgateDlg dialog(timing);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Load(dialog);
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(test::kWindowBlock, 80)));  // nothing answers
    Check(dialog, "before");
    QTest::keyClicks(dialog.UnitField(), QStringLiteral("SN-FIT-0001"));
    dialog.OnProgram();
    const QString waiting = QString::fromStdString(PhaseLabel(ERunPhase::WaitingForLoader, WindowWords()));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.StatusLine()->text().startsWith(waiting), 5000);
    Check(dialog, "during");
    QVERIFY(Seen(dialog.StopButton()));
    dialog.OnStop();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    dialog.LogToggle()->setChecked(true);  // the log unfolded, as a technician may want it
    Check(dialog, "after-stop-with-log");
  }

  void AFailureShowsItsTile() {
    CFlashgateDlg dialog(test::FastTiming());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Load(dialog);
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(test::kWindowBlock, 81)));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::NoResponse);
    Check(dialog, "failure");
    dialog.resize(480, dialog.height());  // narrowed by hand: the wrapped detail grows, and is not cut
    Check(dialog, "failure-narrow");
  }

  void SixteenUnits() {
    CFlashgateDlg dialog(test::FastTiming());
    dialog.SetJobs(16);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Load(dialog);
    QVERIFY(dialog.AddUnits(QStringLiteral("127.0.6.82-97")));
    Check(dialog, "list");
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastSummary().has_value(), 20000);
    Check(dialog, "list-after");
    const QTableWidget* table = dialog.Table();
    const int rowsSeen = table->viewport()->height() / std::max(1, table->rowHeight(0));
    qInfo("%s: %d of 16 rows in view without scrolling the table", qPrintable(m_tag), rowsSeen);
    QVERIFY2(rowsSeen >= 3, "the table keeps room for rows");
  }

  // A release's card and tile carry its 64-digit key fingerprint, a word that cannot wrap: the
  // window still fits, verified and refused, and narrowed by hand.
  void AReleaseFitsWithItsKey() {
    const std::string folder = m_dir.Path().string();
    QVERIFY(test::MakeReleaseKey(folder, "release") && test::MakeReleaseKey(folder, "other"));
    CReleaseManifest manifest;
    manifest.product = "KT84LINK";
    manifest.firmwareVersion = "7.2.1";
    manifest.hexText = WriteHex(0x1D000000, test::RandomBytes(64, 43));
    manifest.hexSha256 = Sha256Hex(manifest.hexText);
    std::string text;
    CRelease made;
    std::string error;
    QVERIFY2(MakeRelease(manifest, folder + "/release.pem", text, made, error), error.c_str());
    const QString path = QString::fromStdString(m_dir.Write("fw-7.2.1.fgrel", text));
    auto sim = test::StartWindowSim(98);
    QVERIFY(sim);
    CFlashgateDlg dialog(test::FastTiming());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.LoadFirmwareFile(path);
    QVERIFY(dialog.ProgramButton()->isEnabled());
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(test::kWindowBlock, 98)));
    dialog.OnProgram();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    QCOMPARE(*dialog.LastOutcome(), ERunOutcome::Verified);
    Check(dialog, "release-verified");
    std::filesystem::create_directories(folder + "/trusted");
    std::filesystem::copy_file(folder + "/other.pub", folder + "/trusted/other.pub", std::filesystem::copy_options::overwrite_existing);
    qputenv("FLASHGATE_TRUST", QByteArray::fromStdString(folder + "/trusted"));
    dialog.LoadFirmwareFile(path);
    qunsetenv("FLASHGATE_TRUST");
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    Check(dialog, "release-refused");
    dialog.resize(480, dialog.height());
    Check(dialog, "release-refused-narrow");
  }

  // Without a window manager nothing hands the keyboard back but the window itself: after a
  // message box, a file dialog and History each close, the window is active, the Unit field has
  // the focus, and Alt with History's letter opens it (the letter never lands in the field).
  void TheKeyboardComesBackAfterEveryDialog() {
    CFlashgateDlg dialog(test::FastTiming());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString caption = dialog.HistoryButton()->text();
    const auto letter = static_cast<Qt::Key>(caption.at(caption.indexOf(QLatin1Char('&')) + 1).toUpper().unicode());
    const auto closed = [&](const char* what, const std::function<void()>& open) {
      {
        test::CModalWatch modals;
        open();
        QVERIFY2(modals.Opened() >= 1, what);
      }
      QTRY_VERIFY2_WITH_TIMEOUT(dialog.isActiveWindow(), what, 5000);
      QTRY_VERIFY2_WITH_TIMEOUT(QApplication::focusWidget() == dialog.UnitField(), what, 5000);
      test::CModalWatch history;
      QTest::keyClick(QApplication::focusWidget(), letter, Qt::AltModifier);
      // A mnemonic presses its button as a click does, a moment later.
      QTRY_VERIFY2_WITH_TIMEOUT(history.Opened() == 1, what, 5000);
      QVERIFY2(dialog.UnitField()->text().isEmpty(), what);
    };
    closed("a message box", [&] { QMessageBox::information(&dialog, QStringLiteral("Flashgate"), QStringLiteral("A note")); });
    closed("a file dialog", [&] {
      QFileDialog files(&dialog);
      files.setOption(QFileDialog::DontUseNativeDialog);
      files.exec();
    });
    closed("History", [&] { dialog.OnHistory(); });
  }

  // The History window opens within the screen, its Export and Close in view.
  void TheHistoryWindowFits() {
    CFlashgateDlg dialog(test::FastTiming());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CHistoryView view((m_dir.Path() / "history.sqlite").string(), &dialog);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    const QRect frame = view.frameGeometry();
    qInfo("%s history: window %s, smallest %dx%d", qPrintable(m_tag), qPrintable(Describe(frame)),
          view.minimumSizeHint().width(), view.minimumSizeHint().height());
    QVERIFY2(m_room.contains(frame), qPrintable(QStringLiteral("the History window (%1) is off the screen (%2)")
                                                    .arg(Describe(frame), Describe(m_room))));
    QVERIFY(Seen(view.ExportButton()));
    const QList<QPushButton*> buttons = view.findChildren<QPushButton*>();
    for (const QPushButton* button : buttons) QVERIFY2(Seen(button), qPrintable(button->text()));
    test::Picture(view, qPrintable(QStringLiteral("fit-%1-history").arg(m_tag)));
  }

 private:
  void Load(CFlashgateDlg& dialog) {
    dialog.LoadFirmwareFile(QString::fromStdString(m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 41)))));
    QVERIFY(dialog.ProgramButton()->isEnabled());
  }

  // The whole window is on the screen and so are Program and, once there is one, the result.
  void Check(CFlashgateDlg& dialog, const char* state) {
    QTest::qWait(50);  // the layout and the scroll to the tile happen in the event loop
    const QRect frame = dialog.frameGeometry();
    qInfo("%s %s: window %s, smallest %dx%d", qPrintable(m_tag), state, qPrintable(Describe(frame)),
          dialog.minimumSizeHint().width(), dialog.minimumSizeHint().height());
    QVERIFY2(m_room.contains(frame), qPrintable(QStringLiteral("%1: the window (%2) is off the screen (%3)")
                                                    .arg(QLatin1String(state), Describe(frame), Describe(m_room))));
    QVERIFY2(dialog.minimumSizeHint().height() <= m_room.height() && dialog.minimumSizeHint().width() <= m_room.width(),
             state);
    QVERIFY2(Seen(dialog.ProgramButton()), state);
    if (!dialog.ResultTile()->isHidden()) {
      QVERIFY2(Seen(dialog.ResultLine()) && Seen(dialog.ResultDetail()), state);
      QVERIFY2(Seen(dialog.Shift()->Summary()), qPrintable(QStringLiteral("%1: the shift line is out of view").arg(QLatin1String(state))));
      const QLabel* detail = dialog.ResultDetail();
      QVERIFY2(detail->height() >= detail->heightForWidth(detail->width()), qPrintable(QStringLiteral("%1: the detail is cut").arg(QLatin1String(state))));
    }
    test::Picture(dialog, qPrintable(QStringLiteral("fit-%1-%2").arg(m_tag, QLatin1String(state))));
  }

  test::CTempDir m_settingsDir;
  test::CTempDir m_dir;
  QRect m_room;
  QString m_tag;
};

}  // namespace flashgate

QTEST_MAIN(flashgate::FlashgateDlgFitTest)
#include "flashgate_dlg_fit_test.moc"
