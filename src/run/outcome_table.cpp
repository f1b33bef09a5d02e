// SPDX-License-Identifier: Apache-2.0
#include "run/outcome_table.h"

#include <algorithm>

#include <fmt/format.h>

namespace flashgate {
namespace {

// Turns the way a run ended into what scripts and people read: a JSON name, an exit status and a
// sentence. This constant table gives name, status and success flag; OutcomeRow looks a row up,
// and RunExitCode folds many devices' statuses into one. ResultLine and FailureReason build
// English text for the command line from a COutcomeFacts, while WindowResultText sends its
// sentences through a CWords. Nothing here keeps changing state, so the functions can be called in
// any order. Row order matters in one place: OutcomeRow falls back on the third row, which must
// stay LocalFailure.
constexpr COutcomeRow kOutcomes[] = {
    {ERunOutcome::Interrupted, "interrupted", kExitInterrupted, false},
    {ERunOutcome::NotStarted, "not_started", kExitInterrupted, false},
    {ERunOutcome::LocalFailure, "local_failure", kExitLocalFailure, false},
    {ERunOutcome::PortFailed, "port_failed", kExitLocalFailure, false},
    {ERunOutcome::InvalidInput, "invalid_input", kExitInvalidInput, false},
    {ERunOutcome::Busy, "busy", kExitBusy, false},
    {ERunOutcome::VerificationFailed, "verification_failed", kExitVerificationFailed, false},
    {ERunOutcome::UnitDataDiffers, "unit_data_differs", kExitVerificationFailed, false},
    {ERunOutcome::NoResponse, "no_response", kExitNoResponse, false},
    {ERunOutcome::PartlyVerified, "partly_verified", kExitPartlyVerified, false},
    {ERunOutcome::Verified, "verified", kExitSuccess, true},
    {ERunOutcome::UpToDate, "up_to_date", kExitSuccess, true},
    {ERunOutcome::ResetDone, "reset_sent", kExitSuccess, true},
    {ERunOutcome::Connected, "connected", kExitSuccess, true},
    {ERunOutcome::Valid, "valid", kExitSuccess, true},
};

// The outcomes in words (OutcomeWords), marked so that the window can show them in its language.
[[maybe_unused]] constexpr const char* kOutcomeWordsShown[] = {
    FG_WORD("Outcome", "interrupted"),
    FG_WORD("Outcome", "not started"),
    FG_WORD("Outcome", "local failure"),
    FG_WORD("Outcome", "port failed"),
    FG_WORD("Outcome", "invalid input"),
    FG_WORD("Outcome", "busy"),
    FG_WORD("Outcome", "verification failed"),
    FG_WORD("Outcome", "unit data differs"),
    FG_WORD("Outcome", "no response"),
    FG_WORD("Outcome", "partly verified"),
    FG_WORD("Outcome", "verified"),
    FG_WORD("Outcome", "up to date"),
    FG_WORD("Outcome", "reset sent"),
    FG_WORD("Outcome", "connected"),
    FG_WORD("Outcome", "valid"),
};

// Whose CRC the device matched, where it is not the file's own.
std::string UnitImageNote(const CVerifyReport& report, const CWords& words) {
  // The leading space lets the note follow the CRC directly in WindowResultText; without unit data
  // it is empty and leaves no gap.
  return report.unitCrc ? Fill(words.Text("Result", " (the file's own CRC is 0x{:04X})"), report.fileCrc)
                        : "";
}

// "CRC 0x1234", and the blocks where they were asked for; with unit data, of the unit's image.
std::string Checked(const CVerifyReport& report) {
  // A fragment that its callers put in parentheses, so it has neither capital nor full stop. The
  // CRC is padded to four hex digits: 0x2F reads 0x002F.
  std::string text = fmt::format("{}CRC 0x{:04X}", report.unitCrc ? "the file with the unit's data: " : "",
                                 report.ExpectedCrc());
  // Blocks are named only where some were asked for. The number printed is of those matched, so 4
  // asked and 4 matched adds ", and each of its 4 blocks".
  if (report.blocksAsked > 0) text += fmt::format(", and each of its {} blocks", report.blocksMatched);
  return text + (report.unitCrc ? fmt::format("; the file's own CRC is 0x{:04X}", report.fileCrc) : "");
}

// Brings its own "; " so that it can be appended to a finished clause, and is empty where the
// device can check every byte. The caller's verb ends the phrase: 3072 bytes of boot flash with
// "cannot be checked" give "; 3,072 bytes of boot flash cannot be checked".
std::string UncheckedTail(const CVerifyReport& report, const char* verb) {
  return report.UncheckedBytes() == 0 ? std::string() : fmt::format("; {} {}", UncheckedBytesText(report), verb);
}

// An empty string means that this outcome has no wording of its own here, and ResultLine goes on
// to its shared sentences. Commands other than verify all pass through here, so a case added here
// speaks for reset, info and inspect too.
std::string ProgramResultLine(ERunOutcome outcome, const COutcomeFacts& facts) {
  const CVerifyReport& report = facts.report;
  switch (outcome) {
    case ERunOutcome::Verified:
      return fmt::format("Result: success: the device verified the firmware ({}) and was started{}{}", Checked(report),
                         UncheckedTail(report, "were sent but cannot be verified"), LinkNote(facts));
    case ERunOutcome::VerificationFailed:
      // The causes are kept apart because they claim different things: no CRC came, a doubt
      // remains, or the CRCs differ. Only the last may say that the device's CRC does not match.
      switch (VerifyFailureOf(report)) {
        case EVerifyFailure::NoCrc:
          return "Result: failed: the device's verify reply carried no CRC; the application was not started";
        case EVerifyFailure::LateReply:
        case EVerifyFailure::WaitCutShort:
          // With no unchecked bytes, the doubt is about which block request a late reply answered.
          // With some, it is about frames outside the verified range, which no CRC covers.
          if (report.UncheckedBytes() == 0) {
            return "Result: failed: that a late reply answered a block's verify request cannot be ruled out; the "
                   "application was not started";
          }
          return "Result: failed: a lost frame outside the verified range cannot be ruled out; the application was "
                 "not started";
        default:
          return report.unitCrc ? "Result: failed: the device's CRC does not match the file with the unit's data; the "
                                  "application was not started"
                                : "Result: failed: the device's CRC does not match the file; the application was not "
                                  "started";
      }
    case ERunOutcome::UpToDate:
      return fmt::format("Result: success: the device already holds the firmware ({}); nothing was erased "
                         "or written, and it was started",
                         Checked(report));
    default: return {};
  }
}

// verify only asks, and starts the application the device has either way.
std::string VerifyResultLine(ERunOutcome outcome, const CVerifyReport& report) {
  // As in ProgramResultLine, an empty return hands the outcome on to ResultLine's shared
  // sentences.
  switch (outcome) {
    case ERunOutcome::Verified:
      return fmt::format("Result: the device holds this firmware ({}); it was started", Checked(report));
    case ERunOutcome::PartlyVerified:
      return fmt::format("Result: the device holds what it can check of this firmware ({}){}; it was started",
                         Checked(report), UncheckedTail(report, "cannot be checked"));
    case ERunOutcome::VerificationFailed:
      // Without a CRC nothing was compared, so the sentence must not suggest a mismatch. The other
      // causes, a real difference or a doubt over late replies, share the sentence below, which
      // allows for both.
      if (VerifyFailureOf(report) == EVerifyFailure::NoCrc) {
        return "Result: it cannot be told whether the device holds this firmware: its verify reply carried no CRC; "
               "its own application was started";
      }
      return "Result: the device does not hold this firmware, or it cannot be told; its own application was started";
    default: return {};
  }
}

// Info talks to the boot loader alone; the others to the device as a whole.
const char* Peer(ECommand command) { return command == ECommand::Info ? "the boot loader" : "the device"; }

}  // namespace

// Silent below kManyResends: 7 losses give nothing, 8 give the note. It starts with "; " because
// callers append it to a complete sentence.
std::string LinkNote(const COutcomeFacts& facts, const CWords& words) {
  if (facts.lost < kManyResends) return {};
  // The total is never shown smaller than the losses: 312 lost with requests left at 0 reads "312
  // of 312", not "312 of 0".
  return Fill(words.Text("Result", "; the link lost {} of {} requests or their replies: check the cable and the switch"),
      WithThousands(facts.lost, words), WithThousands(std::max(facts.requests, facts.lost), words));
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a command is added.
const char* CommandName(ECommand command) {
  switch (command) {
    case ECommand::Program: return "program";
    case ECommand::Verify: return "verify";
    case ECommand::Reset: return "reset";
    case ECommand::Info: return "info";
    case ECommand::Inspect: return "inspect";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

// The reference is into the constant table, so it, and the name pointer that OutcomeName takes
// from it, stay valid for the whole program.
const COutcomeRow& OutcomeRow(ERunOutcome outcome) {
  for (const COutcomeRow& row : kOutcomes) {
    if (row.outcome == outcome) return row;
  }
  // The index is a position, not a lookup: a row inserted above LocalFailure would change what
  // this returns.
  return kOutcomes[2];  // local_failure; never reached: every outcome has its row
}

// Takes its argument by value and edits that copy. The result should be one of kOutcomeWordsShown,
// as "unit_data_differs" gives "unit data differs"; a new row in the table therefore needs its
// words there as well.
std::string OutcomeWords(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// A copy of the rows in table order, which the caller may sort or change without touching the
// table.
std::vector<COutcomeRow> AllOutcomes() { return {std::begin(kOutcomes), std::end(kOutcomes)}; }

// Severity comes from the order of the list below, not from the size of the numbers: {1, 3} gives
// 3, but {2, 1} gives 1. No statuses at all give 0.
int RunExitCode(const std::vector<int>& exitCodes) {
  const auto has = [&](int code) { return std::find(exitCodes.begin(), exitCodes.end(), code) != exitCodes.end(); };
  // Interrupts are looked for first and returned as they are, so 143 is not turned into 130. Where
  // several differ, the first in the list wins.
  if (const auto signal = std::find_if(exitCodes.begin(), exitCodes.end(), [](int code) { return code >= 128; });
      signal != exitCodes.end()) {
    return *signal;
  }
  // A status that is not in this list falls through to success below, so a new failure status
  // needs its place here.
  for (const int code :
       {kExitLocalFailure, kExitInvalidInput, kExitBusy, kExitVerificationFailed, kExitNoResponse, kExitPartlyVerified}) {
    if (has(code)) return code;
  }
  return kExitSuccess;
}

// Tries the command's own wording first, then the sentences that commands share.
std::string ResultLine(ERunOutcome outcome, const COutcomeFacts& facts) {
  const std::string special = facts.command == ECommand::Verify ? VerifyResultLine(outcome, facts.report)
                                                                 : ProgramResultLine(outcome, facts);
  if (!special.empty()) return special;
  switch (outcome) {
    // Under verify this outcome was already answered above; this case lends the same sentence to
    // the other commands.
    case ERunOutcome::PartlyVerified: return VerifyResultLine(outcome, facts.report);
    case ERunOutcome::NoResponse: return fmt::format("Result: failed: no response from {}", Peer(facts.command));
    case ERunOutcome::PortFailed: return "Result: failed: the UDP port could not be opened";
    case ERunOutcome::InvalidInput: return "Result: failed: invalid input; nothing was sent";
    case ERunOutcome::LocalFailure: return "Result: failed: local error; nothing more was sent";
    case ERunOutcome::ResetDone: return "Result: the reboot request was sent to the application";
    case ERunOutcome::Connected:
      return facts.loaderVersion.empty() ? "Result: a boot loader is running; its reply carried no version"
                                         : fmt::format("Result: boot loader {} is running", facts.loaderVersion);
    case ERunOutcome::Interrupted: return "Result: interrupted";
    case ERunOutcome::NotStarted: return "Result: not started: interrupted before anything was sent";
    case ERunOutcome::Busy: return "Result: not started: another run on this computer holds the device; nothing was sent";
    case ERunOutcome::UnitDataDiffers:
      return "Result: refused: the unit holds other unit data than its record; nothing was erased, and its own "
             "application was started";
    case ERunOutcome::Valid: return "Result: the file is valid";
    default: return "Result: unknown";
  }
}

// Where facts.detail holds the system's own reason it is preferred to the general sentence, either
// added to it or in its place.
std::string FailureReason(ERunOutcome outcome, const COutcomeFacts& facts) {
  switch (outcome) {
    case ERunOutcome::VerificationFailed: return "verification failed: " + VerifyFailureText(facts.report);
    case ERunOutcome::NoResponse:
      // Tested before the two cases below: if a send was refused, silence tells nothing about the
      // device, so neither the erase nor the info advice would fit.
      if (!facts.detail.empty()) {
        return fmt::format("could not send to {} at {}: {}", Peer(facts.command), facts.device, facts.detail);
      }
      // An erase that took longer than expected can leave the first frame behind it: say what was seen.
      if (facts.silentAfterErase) {
        return fmt::format("no response from the device at {}: it answered the erase, then stopped answering",
                           facts.device);
      }
      // A unit that runs its application answers no info request: say how its loader comes up.
      if (facts.command == ECommand::Info) {
        return fmt::format("no response from the boot loader at {}: a unit running its application does not answer "
                           "info; flashgate reset (or program) brings its boot loader up",
                           facts.device);
      }
      return fmt::format("no response from {} at {}", Peer(facts.command), facts.device);
    case ERunOutcome::PortFailed:
      return facts.detail.empty() ? "the UDP port could not be opened" : "the UDP port could not be opened: " + facts.detail;
    // The detail stands alone here, so it has to read as a full reason; the port's detail above
    // only follows a fixed opening.
    case ERunOutcome::InvalidInput: return facts.detail.empty() ? "invalid input; nothing was sent" : facts.detail;
    case ERunOutcome::LocalFailure: return facts.detail.empty() ? "a local error stopped the run" : facts.detail;
    case ERunOutcome::PartlyVerified:
      return fmt::format("{} cannot be checked by the device", UncheckedBytesText(facts.report));
    case ERunOutcome::Interrupted: return InterruptedMessage(facts.stoppedIn);
    case ERunOutcome::NotStarted: return "Interrupted before anything was sent to this device";
    case ERunOutcome::Busy: return facts.detail.empty() ? "another run on this computer holds the device" : facts.detail;
    case ERunOutcome::UnitDataDiffers:
      return facts.detail.empty() ? "the unit holds other unit data than its record" : facts.detail;
    // The successes end here, with no reason to give. A new outcome that is not a success needs
    // its own case, or its reason stays empty.
    default: return {};
  }
}

// Each sentence is looked up with its placeholders still open, and Fill puts the values in
// afterwards, so the looked-up text does not vary with the run.
std::string WindowResultText(ERunOutcome outcome, const COutcomeFacts& facts, double seconds, const CWords& words) {
  const CVerifyReport& report = facts.report;
  // Worked out once for the two outcomes that use it; it is empty where nothing was left
  // unchecked, which the Verified case tests.
  const std::string unchecked = UncheckedBytesText(report, words);
  switch (outcome) {
    case ERunOutcome::Verified:
      // The arguments follow the six placeholders in order: image, CRC, unit note, seconds,
      // unchecked bytes, link note. Three of them are empty for a plain run and bring their own
      // punctuation otherwise, so 2.0 seconds and CRC 0x9829 read "Verified: CRC 0x9829, 2.0 s;
      // the new firmware was started".
      return Fill(words.Text("Result", "Verified: {}CRC 0x{:04X}{}, {:.1f} s; the new firmware was started{}{}"),
                         report.unitCrc ? words.Text("Result", "the file with the unit's data, ") : "", report.ExpectedCrc(),
                         UnitImageNote(report, words), seconds,
                         unchecked.empty() ? "" : Fill(words.Text("Result", "; {} were sent but cannot be verified"), unchecked),
                         LinkNote(facts, words));
    case ERunOutcome::VerificationFailed:
      return Fill(words.Text("Result", "Verification failed: {}; the application was not started"),
                         VerifyFailureText(report, words));
    case ERunOutcome::PartlyVerified:
      return Fill(words.Text("Result", "The device holds what it can check (CRC 0x{:04X}); {} cannot be checked"),
                         report.ExpectedCrc(), unchecked);
    case ERunOutcome::NoResponse:
      // The detail is appended as it came; only the words before it go through the lookup.
      return facts.detail.empty() ? words.Text("Result", "Failed: no response from the device")
                                  : words.Text("Result", "Failed: could not send to the device: ") + facts.detail;
    case ERunOutcome::PortFailed:
      return facts.detail.empty() ? words.Text("Result", "Failed: the UDP port could not be opened")
                                  : words.Text("Result", "Failed: the UDP port could not be opened: ") + facts.detail;
    case ERunOutcome::InvalidInput: return words.Text("Result", "Not started: check the address and the firmware file");
    case ERunOutcome::LocalFailure: return words.Text("Result", "Failed: a local error stopped the run");
    case ERunOutcome::ResetDone: return words.Text("Result", "The reboot request was sent");
    case ERunOutcome::UpToDate:
      return Fill(words.Text("Result", "Already up to date: CRC 0x{:04X}; the device was started"), report.ExpectedCrc());
    case ERunOutcome::Connected:
      return facts.loaderVersion.empty() ? words.Text("Result", "A boot loader is running; its reply carried no version")
                                         : Fill(words.Text("Result", "Boot loader {} is running"), facts.loaderVersion);
    case ERunOutcome::Interrupted: return InterruptedMessage(facts.stoppedIn, words);
    case ERunOutcome::NotStarted: return words.Text("Result", "Not started");
    case ERunOutcome::Busy: return words.Text("Result", "Busy: another run holds this unit");
    case ERunOutcome::UnitDataDiffers:
      // Here the detail takes the place of the looked-up reason within the sentence, not after it.
      return Fill(words.Text("Result", "Refused: {}; nothing was erased"),
                         facts.detail.empty() ? words.Text("Result", "the unit holds other unit data than its record") : facts.detail);
    case ERunOutcome::Valid: return words.Text("Result", "The file is valid");
  }
  return {};
}

// The phases differ in what the stop leaves behind: before the erase the firmware is untouched,
// and the text speaks only of the boot loader.
std::string InterruptedMessage(ERunPhase phase, const CWords& words) {
  switch (phase) {
    case ERunPhase::Rebooting:
      return words.Text("Result", "Interrupted while asking the application to reboot: the device may now be starting its boot loader");
    case ERunPhase::WaitingForLoader:
      return words.Text("Result", "Interrupted while waiting for the boot loader: the device may be left in its boot loader");
    case ERunPhase::Checking:
      return words.Text("Result", "Interrupted while checking what the device holds: nothing was erased; the device is left in its "
                  "boot loader");
    // From the erase on, the old application can no longer be counted on and the new one is not
    // yet verified, so these three share one warning and differ only in the phase's name:
    // Programming gives "Interrupted while programming".
    case ERunPhase::Erasing:
    case ERunPhase::Programming:
    case ERunPhase::Verifying:
      return Fill(words.Text("Result", "Interrupted while {}: the device is left in its boot loader without a "
                                           "verified application; program it again"),
                         words.Word("Phase", PhaseName(phase)));
    case ERunPhase::None: return words.Text("Result", "Interrupted");
  }
  return words.Text("Result", "Interrupted");
}

}  // namespace flashgate
