// SPDX-License-Identifier: Apache-2.0
// Why a device's run failed and what to do next, from what the run saw: whether the boot loader
// ever answered, the phase it stopped in, how many requests were sent again, the CRCs and the
// system's reason. The window shows it for each unit; it claims nothing the record does not hold.
#pragma once

#include <cstdint>
#include <string>

#include "run/device_result.h"
#include "run/words.h"

namespace flashgate {


struct CFailureAdvice {
  std::string cause;     // "the unit never answered"
  std::string nextStep;  // "check power, cable and address"
  bool empty() const { return cause.empty(); }
};

// What the window knows of the same unit's earlier runs, where it has a serial to know it by.
struct CUnitPast {
  bool mismatchedLastTime = false;  // its last attempt, just before, ended with a CRC mismatch
  bool verifiedBefore = false;      // the history holds it as verified once
};

// Empty for a run that succeeded. A mismatch on a unit whose flash has held an image, or twice
// in a row, names a flash defect; a first one, a write that may not have held.
CFailureAdvice AdviceFor(const CDeviceResult& result, const CUnitPast& past = {}, const CWords& words = kEnglish);

}  // namespace flashgate
