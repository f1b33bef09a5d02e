// SPDX-License-Identifier: Apache-2.0
#include "cli/common_options.h"


#include <fmt/format.h>

#include "sequence/reply_lifetime.h"
#include "station/station_timing.h"

namespace flashgate::cli {

// Binds the shared flags straight to the fields of one CCommonOptions, then turns the parsed
// values into the timing a run uses. CLI11 keeps references to those fields, so the struct must
// outlive the app, and TimingFor gives the user's values only once parsing is over. Range checks
// here refuse a bad option while parsing; a bad environment variable comes to light later, as
// TimingFor returning false.
void AddCommonOptions(CLI::App& command, CCommonOptions& common) {
  command.add_flag("--json", common.json, "print one JSON object per event and a final result object");
  command.add_flag("-q,--quiet", common.quiet, "print only errors and the result");
  command.add_flag("-v,--verbose", common.verbose,
                   "write each phase's start time and duration to stderr (\"flashgate: 127.0.0.1: erasing from "
                   "0.214 s, took 0.032 s\"; on Ctrl-C the phase it stopped in) and what the link decided on its "
                   "own (the loader's port, quiet spells); with --json a phase event too");
  // Stored as a negative so that false is the default; Output() inverts it into the progress
  // setting.
  command.add_flag("--no-progress", common.noProgress, "no progress bar, progress lines or progress events");
  // The callback records that the option was typed, since the value can't tell: --retries 2 equals
  // the field's default of 2, yet it caps the sends where leaving it out does not. With 0 each
  // request is sent once.
  command.add_option("-r,--retries", common.retries,
                     "re-sends after the first send of each erase, program and verify request (before 0.2 it "
                     "counted sends: the old --retries N is the new --retries N-1). Without it, an erase is sent 3 "
                     "times, 5 s apart, and a program or verify request as often as fits its 3 s (15 s for verify), "
                     "each re-sent after the time the device's answers have taken so far (never sooner than 0.5 ms, "
                     "never later than 1 s, 5 s for verify; up to 4 ms later once 1000 in a row were answered), twice "
                     "as long after each loss; with it, at most N "
                     "re-sends in (N+1) such spans")
      ->check(CLI::Range(0, 999))
      ->each([&common](const std::string&) { common.retriesGiven = true; });
  command.add_flag("--trace", common.trace,
                   "write every datagram sent and received to stderr, one line each: the time since the device's "
                   "run began, the direction, the device's address and port, the request or reply (with the range "
                   "and CRC for verify) and its bytes in hex, cut after 64; stdout and --json stay as they are");
  command.add_option("--pcap", common.pcap,
                     "write every datagram of the run, both ways and with its time, into FILE as a capture that "
                     "Wireshark and tshark read (pcap, raw IPv4 with the addresses and ports as they were; one file "
                     "for all the run's devices, a filter on the address picks one). It is written beside FILE and "
                     "put in place when the run ends; a symbolic link, anything but a regular file, or another "
                     "user's file at FILE is refused (exit 3) before anything is sent. share/flashgate/wireshark/kt84link.lua names the "
                     "frames' fields")
      ->type_name("FILE");
  // The lower bound of 0.2 s gives 8 requests 25 ms apart, the default 12 s gives 480. At 3600 s
  // that spacing would need 144,000 sends, too many for the 16-bit count, so the timing has 65,455
  // sends 55 ms apart.
  command.add_option("--boot-wait", common.bootWaitSeconds, "seconds the boot loader is asked for, every 25 ms, before giving up")
      ->capture_default_str()
      ->check(CLI::Range(0.2, 3600.0));
  // The field is optional and stays empty unless the option is given, which lets the variable and
  // then the table decide. The default in the help text is read from CQuietTiming, so it follows
  // the table.
  command.add_option("--reply-lifetime", common.replyLifetimeSeconds,
                     fmt::format("seconds a reply may still arrive after its request was last sent (default: {}, "
                                 "else {:g}): after a re-send, a request nothing else checks (a boot-flash frame, a "
                                 "repeated block CRC) waits until then; a reply held longer is beyond what any "
                                 "wait can tell",
                                 kReplyLifetimeVariable,
                                 std::chrono::duration<double>(CQuietTiming{}.replyLifetime).count()))
      ->check(CLI::Range(kReplyLifetimeMinS, kReplyLifetimeMaxS));
}

bool TimingFor(const CCommonOptions& common, CSequenceTiming& timing, std::string& error) {
  CTimingOptions options;
  // Copied only when typed; otherwise the default 2 would become a limit and end the re-sends that
  // fit each request's time.
  if (common.retriesGiven) options.retries = common.retries;
  options.bootWaitSeconds = common.bootWaitSeconds;
  options.replyLifetimeSeconds = common.replyLifetimeSeconds;
  options.fixedRebootPhase = common.fixedRebootPhase;
  // The variable is judged in this call: "601" or "5s" fails with a reason that starts with its
  // name, while an empty one counts as not set.
  return StationTiming(options, timing, error);
}

}  // namespace flashgate::cli
