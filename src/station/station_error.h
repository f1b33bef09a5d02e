// SPDX-License-Identifier: Apache-2.0
// A failure at the library's edge, before any device was sent anything: its kind, which decides
// how a front end tells it (an exit status, a Python exception class), and its words, which are
// the same in every front end.
#pragma once

#include <string>

#include "run/outcome_table.h"

namespace flashgate {

enum class EErrorKind {
  File,         // the firmware file: missing, unreadable, not a valid HEX file
  Usage,        // the request: an address, a list, an option
  Release,      // a release file refused, or a station policy that cannot be read
  History,      // the station's history, where every unit must be recorded
  LineHistory,  // the line's history: its address cannot be used
  Internal,     // this computer: descriptors, memory, a thread
};

struct CStationError {
  EErrorKind kind = EErrorKind::Internal;
  std::string detail;  // the words, as every front end shows them
  std::string device;  // the one device the request named, where it named one
  std::string file;    // the firmware file, where one was given
};

// "file", "usage", "release", "history", "line_history", "internal".
const char* ErrorKindName(EErrorKind kind);
// How a device's result records it: invalid input (nothing the station could do would help) or a
// local failure (this computer, or its history).
ERunOutcome OutcomeOf(EErrorKind kind);

}  // namespace flashgate
