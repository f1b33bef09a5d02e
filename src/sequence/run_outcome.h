// SPDX-License-Identifier: Apache-2.0
// How one device's run ended. The sequence ends a run with one of the first group; the run
// driver adds the ones only it can tell (interrupted, never started), and inspect its own. The
// words, exit status and order of each are in run/outcome_table.
#pragma once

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
  UnitDataDiffers,     // before any erase, the unit held other unit data than its record; nothing erased
  Connected,           // info: the boot loader answered with its version
  // Only the run driver ends a device so:
  Interrupted,  // stopped (Ctrl-C, the window closed) while its run was under way
  NotStarted,   // stopped before anything was sent to it
  Busy,         // another run on this computer holds its address; nothing was sent
  // Only inspect:
  Valid,  // the file is valid Intel HEX
};

}  // namespace flashgate
