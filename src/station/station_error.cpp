// SPDX-License-Identifier: Apache-2.0
#include "station/station_error.h"

namespace flashgate {

// Gives an error kind its fixed word and the outcome that a device's result records for it,
// through two switches that keep no state.
const char* ErrorKindName(EErrorKind kind) {
  switch (kind) {
    case EErrorKind::File: return "file";
    case EErrorKind::Usage: return "usage";
    case EErrorKind::Release: return "release";
    case EErrorKind::History: return "history";
    case EErrorKind::LineHistory: return "line_history";
    case EErrorKind::Internal: return "internal";
  }
  // Only a value outside the enumerators gets here; each named kind has returned above.
  return "internal";
}

ERunOutcome OutcomeOf(EErrorKind kind) {
  switch (kind) {
    case EErrorKind::History:
    case EErrorKind::Internal: return ERunOutcome::LocalFailure;
    default: return ERunOutcome::InvalidInput;
  }
}

}  // namespace flashgate
