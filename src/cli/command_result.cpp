// SPDX-License-Identifier: Apache-2.0
#include "cli/command_result.h"

namespace flashgate::cli {

// The four fixed fields are set last, so they replace any of the same name that a caller put into
// extra.
int ReportResult(COutput& output, const CCommandResult& result, nlohmann::json extra) {
  extra["command"] = result.command;
  extra["device"] = result.device;
  extra["outcome"] = result.outcome;
  extra["exit_code"] = result.exitCode;
  output.Result(result.text, std::move(extra));
  return result.exitCode;
}

}  // namespace flashgate::cli
