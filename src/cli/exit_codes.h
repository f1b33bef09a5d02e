// SPDX-License-Identifier: Apache-2.0
// Exit status of every flashgate command.
#pragma once

#include "sequence/sequence_window.h"

namespace flashgate::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitVerificationFailed = 1;
inline constexpr int kExitNoResponse = 2;
inline constexpr int kExitInvalidInput = 3;
inline constexpr int kExitLocalFailure = 4;
// verify: every byte the device can check matched, but the file has bytes it cannot (boot flash).
inline constexpr int kExitPartlyVerified = 5;

inline int ExitCodeFor(ERunOutcome outcome) {
  switch (outcome) {
    case ERunOutcome::Verified:
    case ERunOutcome::ResetDone:
    case ERunOutcome::UpToDate:
      return kExitSuccess;
    case ERunOutcome::VerificationFailed:
      return kExitVerificationFailed;
    case ERunOutcome::NoResponse:
      return kExitNoResponse;
    case ERunOutcome::InvalidInput:
      return kExitInvalidInput;
    case ERunOutcome::PortFailed:
    case ERunOutcome::LocalFailure:
      return kExitLocalFailure;
    case ERunOutcome::PartlyVerified:
      return kExitPartlyVerified;
  }
  return kExitLocalFailure;
}

}  // namespace flashgate::cli
