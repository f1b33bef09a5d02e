// SPDX-License-Identifier: Apache-2.0
// The device commands, registered together as they share their options: flashgate program FILE
// (the whole re-flash; success only when the device's CRC matched), verify FILE (does the device
// hold it?), reset (the reboot request alone) and info (which boot loaders answer). Each runs
// through RunDeviceCommand (device_run.cpp).
#include <memory>

#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/device_run.h"
#include "run/run_driver.h"

namespace flashgate::cli {
namespace {

// Every program, verify and reset is recorded, one row a device, unless told otherwise.
void AddHistoryOptions(CLI::App& command, CDeviceRequest& request) {
  // Only stored here; that --unit goes with a single device is not checked while parsing.
  command.add_option("--unit", request.unit,
                     "the unit's identity (a scanned serial or asset tag), for the history; with one device (a "
                     "--devices list gives it after each address)");
#if defined(_WIN32)
  // Still accepted on Windows, so a command line that names a history file parses there too;
  // --history-url is not registered at all.
  command.add_option("--history", request.historyPath, "the run history file (this Windows build keeps none)")->type_name("FILE");
#else
  command.add_option("--history", request.historyPath,
                     "the run history file (default: FLASHGATE_HISTORY, else $XDG_STATE_HOME/flashgate/"
                     "history.sqlite, else ~/.local/state/flashgate/history.sqlite)")->type_name("FILE");
#endif
#if !defined(_WIN32)
  command.add_option("--history-url", request.historyUrl,
                     "the line's history in PostgreSQL, which every row is also sent to (default: "
                     "FLASHGATE_HISTORY_URL): a libpq URI or connection string such as service=line, without a "
                     "password (~/.pgpass holds it)");
#endif
  // Registered before --require-history, which needs this pointer to exclude it. Giving both is a
  // parse error, so a run never starts with the two at odds.
  auto* none = command.add_flag("--no-history", request.noHistory, "record nothing in the run history");
  command.add_flag("--require-history", request.requireHistory,
                   "every unit must be traced: a started row before anything is sent, or nothing is sent (exit 4); "
                   "a row that cannot be completed makes the exit status 4")
      ->excludes(none);
}

}  // namespace

// Fills two structs: the device lists belong to the request, the number of jobs to the common
// options. Neither --device nor --devices is required by the parser, so a command line without a
// target still reaches the command.
void AddTargetOptions(CLI::App& command, CDeviceRequest& request, CCommonOptions& common) {
  // Each --device takes exactly one value. Otherwise a list option would go on reading, and in
  // "program --device A fw.hex" the firmware file would be taken for a second device. take_all
  // keeps the values of repeated options, in the order given.
  command.add_option("--device", request.devices, "IPv4 address of a device; give it again for more devices")
      ->allow_extra_args(false)
      ->take_all();
  command.add_option("--devices", request.devicesFile,
                     "file of units, one a line: an address, then the unit's serial if it has one (# comments)")->type_name("FILE");
  // 0 is refused, so at least one device can always run.
  command.add_option("-j,--jobs", common.jobs,
                     fmt::format("devices at once, in list order; each has its own socket and thread while it runs "
                                 "(default {})",
                                 kDefaultJobs))
      ->check(CLI::Range(1, 4096));
}

// Builds one subcommand, with the command kind deciding which options exist on it. An option that
// isn't registered leaves its request field at the default, so RunDeviceCommand can copy all
// fields without asking which command it has.
static void AddDeviceCommand(CLI::App& app, ECommand which, const std::string& description, CCommonOptions& common,
                      int& exitCode) {
  // The options write into the request, which the callback keeps alive as long as the app.
  auto shared = std::make_shared<CDeviceRequest>();
  CDeviceRequest& request = *shared;
  request.command = which;
  CLI::App* command = app.add_subcommand(CommandName(which), description);
  // Required, so a missing FILE ends in a parse error before the callback runs. For commands that
  // send no file the field stays empty.
  if (SendsFile(which)) {
    command->add_option("FILE", request.file, "Intel HEX firmware file, or a release file that holds one")->required();
  }
  AddTargetOptions(*command, request, common);
  // Left empty when not given, which is what makes RunDeviceCommand look at FLASHGATE_STATION. The
  // type name NAME also keeps completion from offering file names here.
  command->add_option("--station", request.station,
                      "this station's name in its history rows, the line's rows and the JSON field station (default: "
                      "FLASHGATE_STATION, else the host name); two stations on one host are told apart by it")
      ->type_name("NAME");
  // CLI11 throws when a name is added twice to one command, so new options here must not reuse -q,
  // -v, -r or the -j of the target options.
  AddCommonOptions(*command, common);
  // info is not recorded, so it has no --unit and no history options.
  if (which != ECommand::Info) AddHistoryOptions(*command, request);
  if (SendsFile(which)) {
    AddPolicyOptions(*command, request.policy);
    command->add_option("--unit-data", request.unitData,
                        "a unit-data description (JSON): fields each unit gets of its own (a MAC, a serial number) "
                        "from the station's pools or its --unit (default: FLASHGATE_UNIT_DATA)")->type_name("FILE");
  }
  // These options change how a unit is written or what it is given, so verify doesn't have them
  // although it takes FILE and --unit-data.
  if (which == ECommand::Program) {
    command->add_flag("--allow-downgrade", request.allowDowngrade,
                      "program a release whose firmware version is lower than one the history shows the unit "
                      "verified with");
    // Selects EProgramMode::SkipIfSame; without it the mode is Reflash, which is also what the
    // other commands pass on.
    command->add_flag("--skip-if-same", request.skipIfSame,
                      "ask the device first; when it already holds FILE, only start it (nothing is erased or written)");
    command->add_flag("--verify-blocks", request.verifyBlocks,
                      "after the CRC of the whole range, also ask for the CRC of each 4,092-byte block (as verify "
                      "and --skip-if-same always do)");
    // N counts units, not values: 32 with two pools holds 32 values of each, 64 in all. The field
    // is optional, so leaving the option out differs from any number and lets FLASHGATE_RESERVE
    // decide; 0 can't be typed.
    command->add_option("--reserve", request.reserve,
                        "with --unit-data and a line's history: hold N units' values of each pool reserved for this "
                        "station, to give new units while the line's server cannot be reached (32 is a good start; "
                        "default: FLASHGATE_RESERVE, else none)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{100000}));
    command->add_flag("--rewrite-unit-data", request.rewriteUnitData,
                      "write the unit's data over other unit data found where its fields go (recorded), instead of "
                      "refusing the unit");
    // Goes into the common options, not the request, because TimingFor turns it into part of the
    // timing.
    command->add_flag("--fixed-reboot-phase", common.fixedRebootPhase,
                      "send all three reboot requests before asking the boot loader (for a device that needs it)");
  }
  // Runs only if this subcommand was chosen, so exitCode is otherwise left alone. The request is
  // held by a copy of the shared pointer, but common and exitCode by reference: both must outlive
  // the parse. A callback returns nothing, hence the status goes out through exitCode.
  command->callback([shared, &common, &exitCode] { exitCode = RunDeviceCommand(*shared, common); });
}

void AddProgramCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  AddDeviceCommand(app, ECommand::Program, "Re-flash one or more devices with an Intel HEX file and verify them", common,
                   exitCode);
}

// Gets FILE, the policy options and --unit-data, but none of the options for program alone.
void AddVerifyCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  AddDeviceCommand(app, ECommand::Verify,
                   "Does the device hold FILE? Reboot into the loader, compare CRCs, start the application; nothing "
                   "erased",
                   common, exitCode);
}

// Takes no FILE, yet has the history options, as a reset is recorded too.
void AddResetCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  AddDeviceCommand(app, ECommand::Reset, "Send one reboot request to each device's application", common, exitCode);
}

// The smallest set: targets, station name and common options.
void AddInfoCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  AddDeviceCommand(app, ECommand::Info, "Ask running boot loaders for their version, all at once", common, exitCode);
}

}  // namespace flashgate::cli
