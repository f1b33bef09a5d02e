// SPDX-License-Identifier: Apache-2.0
// What the programming sequence needs of the window that shows it: the log, the Program button,
// the device address, the progress timer, where the engine's notifications go, and how a run
// ended. The desktop dialog and the command line each implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/notify_target.h"
#include "sequence/run_outcome.h"

namespace flashgate {


class CSequenceWindow {
 public:
  virtual ~CSequenceWindow() = default;
  virtual void AppendLog(const std::string& text) = 0;
  virtual void ClearLog() = 0;
  virtual void EnableProgram(bool enable) = 0;
  // Network byte order; empty when the address is empty, incomplete or not one device's, with
  // why set to the reason where there is more to say than that.
  virtual std::optional<std::uint32_t> ReadDeviceAddress(std::string& why) = 0;
  virtual void StartProgressTimer() = 0;
  virtual CNotifyTarget& NotifyTarget() = 0;
  virtual void RunEnded(ERunOutcome outcome) = 0;
};

}  // namespace flashgate
