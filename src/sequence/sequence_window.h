// SPDX-License-Identifier: Apache-2.0
// What the programming sequence needs of the window that shows it: the log, the Program button,
// the device address, the progress timer, where the engine's notifications go, and how a run
// ended. The desktop dialog and the command line each implement it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/notify_target.h"

namespace flashgate {

enum class ERunOutcome {
  Verified,            // the device's CRC matched; the run request was sent
  VerificationFailed,  // CRC mismatch, or a verify reply without a CRC
  NoResponse,          // the boot loader stopped answering, or never did
  PortFailed,          // a UDP port could not be opened
  InvalidInput,        // no usable address or firmware file; nothing was sent
  LocalFailure,        // the worker could not be started
  ResetDone,           // "Reset": the reboot request has had its sends
  UpToDate,            // the device already held the file (its CRC matched before any erase); started
  PartlyVerified,      // verify: the device holds every byte it can check; others (boot flash) it cannot
};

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
