// SPDX-License-Identifier: Apache-2.0
// The last thing every device command prints: its result line (or JSON result object) with the
// command, the device, the outcome and the exit status.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"

namespace flashgate::cli {

struct CCommandResult {
  std::string command;
  std::string device;
  std::string outcome;  // machine-readable: "verified", "no_response", ...
  int exitCode = 0;
  std::string text;     // the plain result line
};

// Prints the result, with any further fields in extra, and returns its exit status.
int ReportResult(COutput& output, const CCommandResult& result, nlohmann::json extra = nlohmann::json::object());

}  // namespace flashgate::cli
