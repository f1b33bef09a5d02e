// SPDX-License-Identifier: Apache-2.0
// flashgate: the re-flash of a KT84LINK from the command line, for scripts and production lines.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "run/outcome_table.h"
#include "cli/interrupt.h"
#include "cli/stderr_writer.h"
#include "platform/station.h"
#include "platform/utf8.h"
#include "version_notice.h"

namespace flashgate::cli {

namespace {

// The reference at the end of --help, in pieces, so each system's build describes itself from
// the start: the Windows build keeps no history, locks elsewhere and has no signals.
constexpr const char* kDevicesAndOutput =
    "Devices: --device more than once, a --devices list (a unit a line: its address, then its\n"
    "serial if it has one; # comments), or FLASHGATE_DEVICE when neither is given. Every address is\n"
    "checked, and a repeated one refused, before anything is sent; broadcast (this computer's\n"
    "networks' too), multicast and unspecified addresses are refused. Many devices run from one\n"
    "process, --jobs at once (default 64), each with its own socket and thread only while it runs;\n"
    "a failing device never stops the others.\n"
    "\n"
    "Output: the log lines are the window's. On a terminal a progress bar (one device) or a live\n"
    "line a device is drawn on stderr, fitted to its width; with TERM=dumb, no TERM, or NO_COLOR\n"
    "set it is plain lines. A closed stdout never stops a run, and stderr has a thread of its own,\n"
    "so one that nobody reads never holds up a run or Ctrl-C. Only regular files are read (at most\n"
    "256 MiB).\n"
    "\n";

#if defined(_WIN32)
constexpr const char* kHistory =
    "History: this Windows build keeps no run history (it is made without SQLite): runs are not\n"
    "recorded, and flashgate history and --require-history fail with exit status 4.\n"
    "\n";
constexpr const char* kLockPlace = "a file in FLASHGATE_LOCK_DIR, else %ProgramData%\\Flashgate\\locks";
constexpr const char* kStopped =
    "130 interrupted (Ctrl-C, Ctrl-Break or closing the console).\n";
#else
constexpr const char* kHistory =
    "History: every program, verify and reset is recorded, one row a device, in SQLite\n"
    "($XDG_STATE_HOME/flashgate/history.sqlite, else ~/.local/state/...; FLASHGATE_HISTORY or\n"
    "--history choose another file, --no-history none); flashgate history shows it. A history that\n"
    "fails is warned of once and changes no flash, unless --require-history. With --history-url\n"
    "or FLASHGATE_HISTORY_URL (libpq's URI or connection string, no password: ~/.pgpass) each row\n"
    "also goes to the line's PostgreSQL history, sent on a thread of its own; what cannot be sent\n"
    "waits in the station's file for the next run or flashgate history sync.\n"
    "\n";
constexpr const char* kLockPlace = "a name no other user can remove, within FLASHGATE_LOCK_SCOPE where set";
constexpr const char* kStopped = "130 SIGINT, 143 SIGTERM.\n";
#endif

constexpr const char* kVerification =
    "Verification: the device computes a CRC-16 of the file's range in its program-flash window;\n"
    "verify, --skip-if-same and program --verify-blocks also ask for each block of at most 4,092\n"
    "bytes. A CRC-16 is not a proof of equality: a difference that is a multiple of its polynomial\n"
    "inside one block passes that block. Boot flash is sent but cannot be checked, and results say\n"
    "how many bytes; --skip-if-same always re-flashes such a file.\n"
    "\n";

std::string Footer() {
  return std::string(kDevicesAndOutput) + kHistory + kVerification +
         fmt::format("One run per unit: program, verify and reset hold their device's address on this computer\n"
                     "({}) while they run; another run for it, from any\n"
                     "user, program or window, is refused before it sends (exit 6), naming the holder.\n"
                     "\n",
                     kLockPlace) +
         "Exit status: 0 success, 1 verification failed, 2 no response from the device, 3 invalid input\n"
         "(file, address, usage), 4 local failure (socket, descriptors), 5 verify: every byte the device\n"
         "can check matched, but the file has bytes it cannot (boot flash), 6 busy: another run holds the\n"
         "device, " +
         kStopped +
         "With many devices: 0 only if every one succeeded, else the worst in the order 4, 3, 6, 1, 2, 5.";
}

// A usage error is found before the options are known, so --json is looked for by hand.
bool AskedForJson(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--") return false;
    if (arguments[i] == "--json") return true;
  }
  return false;
}

int ReportUsageError(const CLI::App& app, const CLI::ParseError& error, bool json) {
  if (!json) {
    const int code = app.exit(error);
    return code == 0 ? kExitSuccess : kExitInvalidInput;
  }
  COutput output({true, false});
  output.Error(error.what());
  output.Result("", {{"command", nullptr}, {"outcome", "invalid_input"}, {"exit_code", kExitInvalidInput},
                     {"reason", error.what()}});
  return kExitInvalidInput;
}

// What is queued for stderr gets a moment to go out; a stderr nobody reads holds up the end of
// the program by no more than that, and after Ctrl-C by less.
int FinishStderr(int exitCode) {
  CStderrWriter& writer = CStderrWriter::Instance();
  if (const std::uint64_t dropped = writer.Dropped()) {
    writer.Write(fmt::format("flashgate: {} pieces of output for stderr were dropped: nobody read them\n", dropped));
  }
  writer.Flush(Interrupted() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000));
  return exitCode;
}

}  // namespace
}  // namespace flashgate::cli

int main(int argc, char** argv) {
  using namespace flashgate;
  using namespace flashgate::cli;
  CLI::App app{"Flashgate: re-flash the firmware of a KT84LINK over UDP", "flashgate"};
  app.set_version_flag("-V,--version", std::string("flashgate ") + FLASHGATE_VERSION + "\n" + flashgate::kLicenceNotice);
  app.set_help_all_flag("--help-all", "Print this help with every subcommand's options and exit");
  app.footer(Footer());
  app.require_subcommand(1, 1);
  CCommonOptions common;
  // The common options go before or after the subcommand.
  AddCommonOptions(app, common);
  int exitCode = kExitSuccess;
  AddProgramCommand(app, common, exitCode);
  AddVerifyCommand(app, common, exitCode);
  AddResetCommand(app, common, exitCode);
  AddInfoCommand(app, common, exitCode);
  AddInspectCommand(app, common, exitCode);
  AddHistoryCommand(app, common, exitCode);
  AddReleaseCommand(app, common, exitCode);
  AddPoolCommand(app, common, exitCode);
  InstallSignalHandlers();
  // Each device that runs holds a socket and a wake-up: a long list at a high --jobs should
  // not fail on a soft limit that the hard limit would allow.
  platform::RaiseOpenFileLimit();
  platform::UseUtf8Console();
  // UTF-8 on every system: a firmware path may hold any character the file system does.
  const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
  if (arguments.size() > 1 && arguments[1] == kCompleteCommand) {
    for (const std::string& word : CompletionWords(app, {arguments.begin() + 2, arguments.end()})) {
      std::printf("%s\n", word.c_str());
    }
    return kExitSuccess;
  }
  try {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    app.parse(reversed);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    return FinishStderr(ReportUsageError(app, error, AskedForJson(arguments)));
  }
  return FinishStderr(exitCode);
}
