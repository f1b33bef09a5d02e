// SPDX-License-Identifier: Apache-2.0
// No quiet downgrade: a unit that the station's history shows verified (or found up to date)
// with a higher firmware version of the same product is not programmed with a lower one. The
// unit is known by its identity (--unit, a list's serial); an address alone names no unit.
#pragma once

#include <optional>
#include <string>

#include "run/device_result.h"

namespace flashgate {

// Why result's unit must not get its release: the higher version it got, and when; none where
// the history shows no higher one (or cannot be read, or no unit was named).
std::optional<std::string> DowngradeRefusal(const std::string& historyPath, const CDeviceResult& result);

}  // namespace flashgate
