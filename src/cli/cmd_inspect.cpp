// SPDX-License-Identifier: Apache-2.0
// flashgate inspect FILE: check a firmware file and show what the device will be asked to verify.
#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/policy_options.h"
#include "run/outcome_table.h"
#include "station/result_fields.h"
#include "run/firmware_load.h"

namespace flashgate::cli {
namespace {

// Checks one firmware file without sending anything to a device. The callback registered by
// AddInspectCommand stores RunInspect's return value in the caller's exitCode. RunInspect loads
// the station policy before the file, because LoadFirmware takes both, and then reports the one
// load twice: as text for people and as JSON fields. Each failure returns early through
// FileCommandFailed with the exit code that fits it.
int RunInspect(const std::string& path, const CPolicyOptions& policyOptions, const CCommonOptions& common) {
  COutput output(common.Output());
  CStationPolicy policy;
  std::string error;
  if (!LoadPolicy(policyOptions, policy, error)) return FileCommandFailed(output, "inspect", path, error, kExitInvalidInput);
  // Nothing crosses the wire here: a capture asked for would be an empty file that seems to say so.
  if (!common.pcap.empty()) {
    return FileCommandFailed(output, "inspect", path, "--pcap: inspect sends nothing, so there is nothing to capture",
                             kExitInvalidInput);
  }
  const CFirmwareLoad load = LoadFirmware(path, false, &policy);
  if (!load.ok) {
    // localFailure separates trouble on this machine from a bad file, so a script can tell the two
    // apart by exit code.
    return FileCommandFailed(output, "inspect", path, load.error, load.localFailure ? kExitLocalFailure : kExitInvalidInput);
  }
  const CHexImageFile& file = load.file;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.BuildImage(start, length, crc);
  const CHexSummary& summary = file.Summary();
  // The release line brings its own newline, so a plain HEX file leaves no blank line in the text
  // below.
  const std::string release = load.release.IsRelease() ? "release:        " + ReleaseText(load.release) + "\n" : "";
  const std::string text = fmt::format(
      "{}: valid Intel HEX{}\n"
      "{}"
      "records:        {}\n"
      "data bytes:     {}\n"
      "verified range: start 0x{:08X}, length {} bytes, CRC 0x{:04X}\n"
      "not verified:   {} bytes of boot flash, {} bytes outside the program-flash window",
      path, load.release.IsRelease() ? " (in a release file)" : "", release, summary.records, summary.dataBytes, start, length, crc, summary.bootFlashBytes, summary.outsideBytes);
  nlohmann::json json = InspectFields(path, file, load.release);
  output.Result(text, std::move(json));
  return kExitSuccess;
}

}  // namespace

void AddInspectCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  // CLI11 writes into these strings while parsing, after this function has returned. The
  // callback's copies of the shared pointers keep them alive; common and exitCode are held by
  // reference and must outlive the parse.
  auto path = std::make_shared<std::string>();
  auto policy = std::make_shared<CPolicyOptions>();
  CLI::App* command = app.add_subcommand("inspect", "Check a HEX file; print its records and verification range");
  command->add_option("FILE", *path, "Intel HEX firmware file, or a release file that holds one")->required();
  AddPolicyOptions(*command, *policy);
  AddCommonOptions(*command, common);
  command->callback([path, policy, &common, &exitCode] { exitCode = RunInspect(*path, *policy, common); });
}

}  // namespace flashgate::cli
