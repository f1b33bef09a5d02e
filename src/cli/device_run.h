// SPDX-License-Identifier: Apache-2.0
// program, verify, reset and info from the command line: the targets are checked and the file
// loaded once, before anything is sent to any device; then the run driver takes the devices,
// one or many, and a renderer shows the run (JSON lines, the live view, or plain lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common_options.h"
#include "cli/policy_options.h"
#include "run/outcome_table.h"

namespace flashgate::cli {

struct CDeviceRequest {
  ECommand command = ECommand::Program;
  std::string file;  // program and verify
  std::vector<std::string> devices;
  std::string devicesFile;
  bool skipIfSame = false;
  bool verifyBlocks = false;
  std::string unit;         // --unit: the one device's unit
  std::string station;      // --station: this station's name; empty: FLASHGATE_STATION, else its host
  std::string historyPath;  // --history; empty: FLASHGATE_HISTORY or the default
  std::string historyUrl;   // --history-url; empty: FLASHGATE_HISTORY_URL, else the station's history only
  bool noHistory = false;
  bool requireHistory = false;
  CPolicyOptions policy;        // program and verify: what this station flashes
  bool allowDowngrade = false;  // program: a lower firmware version than the unit got, all the same
  std::string unitData;         // --unit-data: each unit's own values (empty: FLASHGATE_UNIT_DATA)
  std::optional<std::uint64_t> reserve;  // program: units' values reserved ahead (none: FLASHGATE_RESERVE)
  bool rewriteUnitData = false;  // program: other unit data on a unit is written over, and recorded
};

// Returns the exit status.
int RunDeviceCommand(const CDeviceRequest& request, const CCommonOptions& common);

}  // namespace flashgate::cli
