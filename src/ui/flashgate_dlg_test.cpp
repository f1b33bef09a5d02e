#include "ui/flashgate_dlg.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "image/hex_writer.h"
#include "sim/device_sim.h"
#include "fast_timing.h"
#include "test_support.h"
#include "ui/ipv4_edit.h"

namespace flashgate {
namespace {

constexpr int kBlock = 6;

using test::FastTiming;

bool LogHas(const CFlashgateDlg& dialog, const std::string& line) {
  return dialog.Log().find(line + "\r\n") != std::string::npos;
}

}  // namespace

class FlashgateDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void InitialState() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Valtoro KT84LINK Boot Loader 1.2"));
    QVERIFY(dialog.LoadButton()->isEnabled());
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    QVERIFY(dialog.ResetButton()->isHidden());
    QVERIFY(!dialog.windowIcon().isNull());
    QVERIFY2(!dialog.ReadDeviceAddress(), "the address starts empty");
  }

  void AddressFields() {
    CIpv4Edit edit;
    edit.SetText(QStringLiteral("127.0.6.9"));
    QCOMPARE(edit.Address().value(), test::NetworkAddress("127.0.6.9"));
    edit.Field(2)->clear();
    QVERIFY2(!edit.Address(), "an incomplete address is not an address");
    QCOMPARE(edit.FieldsValue(), 0x7F000009u);  // an empty field reads as 0
  }

  void LoadEnablesAndFailedLoadDisablesProgram() {
    test::CTempDir dir;
    CFlashgateDlg dialog(FastTiming());
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("good.hex", WriteHex(0x1D000000, test::RandomBytes(64, 1)))));
    QVERIFY(dialog.ProgramButton()->isEnabled());
    QVERIFY(LogHas(dialog, "Hex file loaded successfully"));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("bad.hex", "hello\n")));
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    QVERIFY(LogHas(dialog, "Hex file loading failed"));
    QVERIFY(dialog.Log().find("line 1: not a record") != std::string::npos);
  }

  void WholeRunFromTheButtons() {
    test::CTempDir dir;
    const std::string address = test::LoopbackAddress(kBlock, 1);
    CDeviceSimOptions options;
    options.address = address;
    options.bootDelayMs = 20;
    options.eraseTimeMs = 5;
    options.replyDelayMs = 4;  // slow enough for the progress timer to see the run move
    CDeviceSim sim(options);
    std::string error;
    QVERIFY2(sim.Start(error), error.c_str());
    const std::vector<std::uint8_t> data = test::RandomBytes(16 * 2000, 2);
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    dialog.SetDeviceAddress(QString::fromStdString(address));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, data))));
    int progressSeen = 0;
    connect(dialog.ProgressBar(), &QProgressBar::valueChanged, [&](int value) {
      if (value > 0 && value < dialog.ProgressBar()->maximum()) ++progressSeen;
    });
    QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
    QVERIFY(!dialog.ProgramButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 30000);
    QVERIFY2(LogHas(dialog, "Verification successfull"), dialog.Log().c_str());
    QVERIFY(dialog.ProgramButton()->isEnabled());
    QVERIFY(progressSeen > 0);
    const auto flash = sim.Flash();
    QVERIFY(std::equal(data.begin(), data.end(), flash.begin()));
    const QByteArray screenshot = qgetenv("FLASHGATE_SCREENSHOT");
    if (!screenshot.isEmpty()) QVERIFY(dialog.grab().save(QString::fromUtf8(screenshot)));
  }

  void NoDeviceEndsWithNoResponse() {
    test::CTempDir dir;
    CFlashgateDlg dialog(FastTiming());
    dialog.SetDeviceAddress(QString::fromStdString(test::LoopbackAddress(kBlock, 2)));
    dialog.LoadFirmwareFile(QString::fromStdString(dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(64, 1)))));
    QTest::mouseClick(dialog.ProgramButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.LastOutcome().has_value(), 10000);
    QVERIFY(dialog.Log().ends_with("No Response from the device. Operation failed\r\n"));
    QVERIFY(dialog.ProgramButton()->isEnabled());
  }

  void LogKeepsItsNewestLineInView() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    for (int i = 0; i < 3000; ++i) dialog.AppendLog("line " + std::to_string(i) + " of a long log");
    QVERIFY(dialog.Log().size() > 32767);
    const QScrollBar* bar = dialog.LogBox()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
  }

  void EnterInTheAddressFieldKeepsTheWindowOpen() {
    CFlashgateDlg dialog(FastTiming());
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.DeviceIp()->Field(0)->setFocus();
    QTest::keyClick(dialog.DeviceIp()->Field(0), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished.count(), 0);
  }
};

}  // namespace flashgate

QTEST_MAIN(flashgate::FlashgateDlgTest)
#include "flashgate_dlg_test.moc"
