// A timing table for tests: short waits where nothing answers, generous ones where a reply is
// expected, so slow sanitizer builds do not trigger re-sends.
#pragma once

#include "ui/sequence_timing.h"

namespace flashgate::test {

inline CSequenceTiming FastTiming() {
  CSequenceTiming timing;
  timing.reboot = {3, 30};
  timing.reset = {1, 30};
  timing.info = {20, 30};
  timing.erase = {3, 1500};
  timing.program = {3, 500};
  timing.verify = {3, 1500};
  return timing;
}

}  // namespace flashgate::test
