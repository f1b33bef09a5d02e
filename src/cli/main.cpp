// flashgate: the re-flash of a KT84LINK from the command line, for scripts and production lines.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"

namespace flashgate::cli {

void AddCommonOptions(CLI::App& command, CCommonOptions& common, bool withRetries) {
  command.add_flag("--json", common.json, "print one JSON object per event and a final result object");
  command.add_flag("--quiet", common.quiet, "print only errors and the result");
  if (withRetries) {
    command.add_option("--retries", common.retries, "sends per erase, program and verify request")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));
  }
}

}  // namespace flashgate::cli

int main(int argc, char** argv) {
  using namespace flashgate::cli;
  CLI::App app{"Flashgate: re-flash the firmware of a KT84LINK over UDP", "flashgate"};
  app.set_version_flag("--version", std::string("flashgate ") + FLASHGATE_VERSION);
  app.require_subcommand(1, 1);
  CCommonOptions common;
  int exitCode = kExitSuccess;
  AddProgramCommand(app, common, exitCode);
  AddResetCommand(app, common, exitCode);
  AddInfoCommand(app, common, exitCode);
  AddInspectCommand(app, common, exitCode);
  InstallInterruptHandler();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitSuccess : kExitInvalidInput;
  }
  return exitCode;
}
