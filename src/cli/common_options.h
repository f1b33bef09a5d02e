// SPDX-License-Identifier: Apache-2.0
// The options every flashgate command takes (--json, --quiet, --verbose, --no-progress, --trace,
// --retries, --boot-wait, --reply-lifetime), registered on the program and on each subcommand so they may stand on
// either side of it, and the timing table they make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_output.h"
#include "run/run_driver.h"
#include "sequence/sequence_timing.h"

namespace flashgate::cli {

struct CCommonOptions {
  bool json = false;
  bool quiet = false;
  // Re-sends after the first send of each erase, program and verify request; without --retries,
  // the table's (an erase three times, a frame or verify as often as fits its whole time).
  std::uint16_t retries = 2;
  bool retriesGiven = false;
  double bootWaitSeconds = 12.0;  // how long the boot loader is asked for
  std::optional<double> replyLifetimeSeconds;  // else FLASHGATE_REPLY_LIFETIME, else the table's
  bool fixedRebootPhase = false;
  unsigned jobs = kDefaultJobs;  // devices at once
  bool trace = false;  // every datagram on stderr
  std::string pcap;    // every datagram into this capture file
  bool noProgress = false;
  bool verbose = false;  // each phase's start and duration on stderr
  COutputOptions Output() const { return {json, quiet, trace, !noProgress, verbose}; }
};

void AddCommonOptions(CLI::App& command, CCommonOptions& common);
// The programs' timing table with the common options (and FLASHGATE_REPLY_LIFETIME where no
// --reply-lifetime is given) applied; false with a reason for a variable that holds no lifetime.
bool TimingFor(const CCommonOptions& common, CSequenceTiming& timing, std::string& error);

}  // namespace flashgate::cli
