// flashgate-gui: the desktop window. `flashgate-gui [FILE] [--device IP]` preloads a file and an
// address; otherwise the last file and address are restored (QSettings, Flashgate/flashgate-gui).
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QMessageBox>

#include "transport/alert.h"
#include "ui/flashgate_dlg.h"

namespace flashgate {

class CFlashgateApp {
 public:
  int Run(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Flashgate"));
    QApplication::setApplicationName(QStringLiteral("flashgate-gui"));
    QApplication::setApplicationVersion(QStringLiteral(FLASHGATE_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/flashgate/flashgate.svg")));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Re-flash a KT84LINK over UDP"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Intel HEX firmware file to load"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("IPv4 address of the device"),
                                    QStringLiteral("IP"));
    parser.addOption(device);
    parser.process(application);

    SetAlertHandler([](const std::string& text, const std::string& title) {
      QMessageBox::critical(nullptr, QString::fromStdString(title.empty() ? "Error" : title),
                            QString::fromStdString(text));
    });
    CFlashgateDlg dialog;
    // What the command line names wins over what was remembered.
    dialog.RestoreSettings();
    if (parser.isSet(device)) dialog.SetDeviceAddress(parser.value(device));
    if (!parser.positionalArguments().isEmpty()) dialog.LoadFirmwareFile(parser.positionalArguments().first());
    dialog.FocusFirstControl();
    dialog.exec();
    SetAlertHandler({});
    return 0;
  }
};

}  // namespace flashgate

int main(int argc, char** argv) {
  flashgate::CFlashgateApp app;
  return app.Run(argc, argv);
}
