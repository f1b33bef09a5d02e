// SPDX-License-Identifier: Apache-2.0
#include "ui/failure_advice.h"

#include <gtest/gtest.h>

namespace flashgate {
namespace {

// Checks the wording AdviceFor gives for hand-made results, with no unit or network involved.
// Ended builds a result from an outcome, the last phase, the loader's version and the number of
// resends: an empty version means that the loader never answered, and an empty phase leaves the
// list of phases empty. The test runs a table of failures through AdviceFor, then checks that a
// success gets no advice and that a unit's past changes the advice for a mismatch.
CDeviceResult Ended(ERunOutcome outcome, const char* lastPhase, const char* version, std::uint64_t resends = 0) {
  CDeviceResult result;
  result.device = "127.0.0.7";
  result.outcome = outcome;
  result.loaderVersion = version;
  result.loaderAnswered = *version != '\0';
  result.resends = resends;
  if (*lastPhase != '\0') result.phases.push_back({lastPhase, 0.0, 1.0, false});
  return result;
}

// Each kind of failure gets its own cause and the step that fits what the unit holds now.
TEST(FailureAdvice, EachFailureHasItsCauseAndNextStep) {
  // cause and nextStep hold only the start of the expected texts; name identifies the case when a
  // check fails.
  struct Case {
    const char* name;
    CDeviceResult result;
    const char* cause;
    const char* nextStep;
  };
  CDeviceResult mismatch = Ended(ERunOutcome::VerificationFailed, "verifying", "1.2");
  // A failed verification without a mismatch takes another branch of AdviceFor, which blames late
  // or repeated replies instead of the flash.
  mismatch.report.mismatch = CVerifyMismatch{};
  mismatch.report.mismatch->wholeRange = true;
  // The two CRCs differ from each other, so a text that swapped the device's with the file's would
  // fail the check.
  mismatch.report.mismatch->deviceCrc = 0x1234;
  mismatch.report.mismatch->range.crc = 0xBEEF;
  CDeviceResult refused = Ended(ERunOutcome::NoResponse, "waiting for boot loader", "");
  // Apart from the reason, this is all that separates the case from the silent one: AdviceFor
  // looks at systemError before it asks whether the loader answered.
  refused.systemError = "Network is unreachable";
  refused.reason = "could not send to the device at 127.0.0.7: Network is unreachable";
  CDeviceResult port = Ended(ERunOutcome::PortFailed, "", "");
  port.reason = "the UDP port could not be opened: Address already in use";
  // The two programming cases differ only in resends. With 2 the next step goes straight to
  // Program again; with 40 the cause gains the note on lost packets and the next step starts with
  // the cable and the switch.
  const Case cases[] = {
      {"silent", Ended(ERunOutcome::NoResponse, "waiting for boot loader", ""), "the unit never answered",
       "check power, cable and address"},
      {"cut while programming", Ended(ERunOutcome::NoResponse, "programming", "1.2", 2),
       "the unit stopped answering while programming", "the unit is erased and waits in its boot loader: Program again"},
      {"lossy link", Ended(ERunOutcome::NoResponse, "programming", "1.2", 40),
       "the unit stopped answering while programming; the link is losing packets (40 requests were sent again)",
       "the unit is erased and waits in its boot loader: check the cable and the switch, then Program again"},
      {"cut while erasing", Ended(ERunOutcome::NoResponse, "erasing", "1.2"), "the unit stopped answering while erasing",
       "the unit may be erased and waits in its boot loader: Program again"},
      {"cut while verifying", Ended(ERunOutcome::NoResponse, "verifying", "1.2"),
       "the unit stopped answering while verifying", "the unit is programmed but not verified"},
      {"cut while checking", Ended(ERunOutcome::NoResponse, "checking", "1.2"), "the unit stopped answering while checking",
       "nothing was erased"},
      {"mismatch", mismatch, "the device's CRC is 0x1234, the file's is 0xBEEF",
       "the unit waits in its boot loader with an unverified image: Program again; a second mismatch on this unit "
       "points to defective flash"},
      // A loader that answered without a version still answered.
      {"answered without a version", [] {
         CDeviceResult r = Ended(ERunOutcome::NoResponse, "erasing", "");
         // Ended took the empty version for silence; left so, the advice would be that the unit
         // never answered.
         r.loaderAnswered = true;
         return r;
       }(), "the unit stopped answering while erasing", "the unit may be erased"},
      {"send refused", refused, "could not send to the device at 127.0.0.7: Network is unreachable",
       "check this computer's network settings"},
      {"port", port, "a port or system error: the UDP port could not be opened: Address already in use",
       "nothing reached the unit"},
  };
  for (const Case& c : cases) {
    // No past is passed, so the mismatch counts as the unit's first and the advice is to program
    // again.
    const CFailureAdvice advice = AdviceFor(c.result);
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(advice.cause.rfind(c.cause, 0), 0u) << c.name << ": " << advice.cause;
    EXPECT_EQ(advice.nextStep.rfind(c.nextStep, 0), 0u) << c.name << ": " << advice.nextStep;
  }
  // Even 40 resends bring no note here, as AdviceFor returns for a success before it looks at
  // them.
  EXPECT_TRUE(AdviceFor(Ended(ERunOutcome::Verified, "verifying", "1.2", 40)).empty()) << "a success needs no advice";
  // A mismatch again, or on a unit that was verified before, is the flash's.
  for (const CUnitPast past : {CUnitPast{true, false}, CUnitPast{false, true}}) {
    // Each past sets just one of the two flags, which shows that either is enough to blame the
    // flash.
    const CFailureAdvice advice = AdviceFor(mismatch, past);
    // Searched for anywhere, as the cause opens with the CRCs and then words that depend on which
    // flag was set.
    EXPECT_NE(advice.cause.find("its flash is likely defective"), std::string::npos) << advice.cause;
    EXPECT_EQ(advice.nextStep.rfind("set the unit aside for repair", 0), 0u) << advice.nextStep;
  }
}

}  // namespace
}  // namespace flashgate
