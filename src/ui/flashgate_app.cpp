// SPDX-License-Identifier: Apache-2.0
// flashgate-gui: the desktop window. `flashgate-gui [FILE] [--device IP] [--devices LIST]
// [--jobs N] [--require-history]` preloads a file, an address and a list of units; otherwise the last file and
// address are restored (QSettings, Flashgate/flashgate-gui).
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/flashgate_dlg.h"
#include "ui/window_language.h"
#include "version_notice.h"

namespace flashgate {

class CFlashgateApp {
 public:
  int Run(int argc, char** argv) {
    if (AsksOnlyForText(argc, argv)) return PrintText(argc, argv);
    QApplication application(argc, argv);
    Name();
    InstallWindowLanguage(application);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/flashgate/flashgate.svg")));
    QCommandLineParser parser;
    Describe(parser);
    parser.process(application);

    CFlashgateDlg dialog;
    // What the command line names wins over what was remembered, and only it is loaded.
    dialog.RestoreSettings(parser.positionalArguments().isEmpty());
    if (parser.isSet(m_device)) dialog.SetDeviceAddress(parser.value(m_device));
    if (!parser.positionalArguments().isEmpty()) dialog.LoadFirmwareFile(parser.positionalArguments().first());
    if (parser.isSet(m_devices)) dialog.LoadDeviceList(parser.value(m_devices));
    if (parser.isSet(m_requireHistory)) dialog.SetRequireHistory(true);
    if (parser.isSet(m_jobs)) {
      bool number = false;
      const unsigned jobs = parser.value(m_jobs).toUInt(&number);
      if (!number || jobs == 0) {
        std::fprintf(stderr, "flashgate-gui: --jobs takes a number of 1 or more, not '%s'\n", qPrintable(parser.value(m_jobs)));
        return 3;
      }
      dialog.SetJobs(jobs);
    }
    dialog.FocusFirstControl();
    dialog.exec();
    return 0;
  }

 private:
  static void Name() {
    QCoreApplication::setOrganizationName(QStringLiteral("Flashgate"));
    QCoreApplication::setApplicationName(QStringLiteral("flashgate-gui"));
    // --version prints "flashgate-gui VERSION", then the licence notice.
    QCoreApplication::setApplicationVersion(QStringLiteral(FLASHGATE_VERSION "\n") + QString::fromUtf8(kLicenceNotice));
  }

  void Describe(QCommandLineParser& parser) const {
    parser.setApplicationDescription(QStringLiteral("Re-flash a KT84LINK over UDP"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Intel HEX firmware file to load"));
    parser.addOption(m_device);
    parser.addOption(m_devices);
    parser.addOption(m_jobs);
    parser.addOption(m_requireHistory);
  }

  // --help and --version need no display, so they work over ssh and where the manual page is
  // built: they are answered by a core application before any window system is opened.
  static bool AsksOnlyForText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      for (const char* flag : {"-h", "--help", "--help-all", "-v", "--version"}) {
        if (std::strcmp(argv[i], flag) == 0) return true;
      }
    }
    return false;
  }

  int PrintText(int argc, char** argv) const {
    // The usage line names the program, not the path it was started by.
    std::string program = "flashgate-gui";
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = program.data();
    int count = argc;
    QCoreApplication core(count, arguments.data());
    Name();
    QCommandLineParser parser;
    Describe(parser);
    parser.process(core);  // prints and exits
    return 0;
  }

  const QCommandLineOption m_device{QStringLiteral("device"), QStringLiteral("IPv4 address of the device"),
                                    QStringLiteral("IP")};
  const QCommandLineOption m_devices{QStringLiteral("devices"),
                                     QStringLiteral("A list of units to program: an address a line, then the unit's "
                                                    "identity if it has one, or a range such as 127.0.0.11-26"),
                                     QStringLiteral("FILE")};
  const QCommandLineOption m_requireHistory{
      QStringLiteral("require-history"),
      QStringLiteral("Send nothing to a unit whose run the history cannot record (also the setting requireHistory)")};
  const QCommandLineOption m_jobs{QStringLiteral("jobs"),
                                  QStringLiteral("At most N units programmed at once (default %1)").arg(kDefaultJobs), QStringLiteral("N")};
};

}  // namespace flashgate

int main(int argc, char** argv) {
  flashgate::CFlashgateApp app;
  return app.Run(argc, argv);
}
