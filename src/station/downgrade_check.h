// SPDX-License-Identifier: Apache-2.0
// No quiet downgrade: a unit that the station's history shows verified (or found up to date)
// with a higher firmware version of the same product is not programmed with a lower one. The
// unit is known by its identity (--unit, a list's serial); an address alone names no unit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/device_result.h"
#include "run/device_targets.h"
#include "run/run_driver.h"

namespace flashgate {

// The higher version a unit got: its run's product, version, start (UTC) and outcome.
struct CHigherVersion {
  std::string unit;
  std::string product;
  std::string version;
  std::string startedAt;
  std::string outcome;
  std::string wanted;  // the release's, lower
};

// Why result's unit must not get its release: the higher version it got, and when (invalid
// input, with higher filled in); or a history that exists but cannot be read, so that nothing
// can be told (a local failure). None where the history shows no higher one, holds nothing yet,
// or no unit was named (an address names no unit: NoDowngradeCheckText says so).
std::optional<CUnitRefusal> DowngradeRefusal(const std::string& historyPath, const CDeviceResult& result,
                                             std::optional<CHigherVersion>* higher = nullptr);
// What a release run says of its units that name no identity, for which no check can be made;
// empty where every one names one.
std::string NoDowngradeCheckText(const std::vector<CTarget>& targets);

}  // namespace flashgate
