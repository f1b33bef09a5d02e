// SPDX-License-Identifier: Apache-2.0
// Why a device's run failed and what to do next, from what the run saw: whether the boot loader
// ever answered, the phase it stopped in, how many requests were sent again, the CRCs and the
// system's reason. The window shows it for each unit; it claims nothing the record does not hold.
#pragma once

#include <cstdint>
#include <string>

#include "run/device_result.h"

namespace flashgate {


struct CFailureAdvice {
  std::string cause;     // "the unit never answered"
  std::string nextStep;  // "check power, cable and address"
  bool empty() const { return cause.empty(); }
};

// Empty for a run that succeeded.
CFailureAdvice AdviceFor(const CDeviceResult& result);

}  // namespace flashgate
