// SPDX-License-Identifier: Apache-2.0
// Sends and spacing of every request of the re-flash, in one place. The programs use these
// defaults; tests pass a faster table. For program frames and verify requests the sends and
// spacing are the seed: the ceiling of the re-send spacing and the whole time a request is given;
// the spacing itself is learned from the device's answers (resend). The erase keeps its spacing
// (how long an erase takes is the device's business), and so does the boot loader's info request
// (nothing answers yet to learn from); it is asked often, so a loader that is up is heard at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "protocol/quiet_guard.h"
#include "protocol/resend_timer.h"
#include "sequence/remembered_answers.h"

namespace flashgate {

struct CRequestTiming {
  std::uint16_t sends;
  std::uint16_t timeoutMs;
};

// How the wait for the boot loader starts. By default the loader is asked from the first
// reboot send, so the run goes on as soon as it answers; the fixed phase sends every reboot
// request first and asks the loader only after them, for a device that needs it.
enum class ERebootPhase { AskLoaderAtOnce, Fixed };

struct CSequenceTiming {
  ERebootPhase rebootPhase = ERebootPhase::AskLoaderAtOnce;
  CRequestTiming reboot{3, 1000};   // device application, UDP 6231
  CRequestTiming reset{1, 1000};    // reboot request alone ("Reset")
  CRequestTiming info{480, 25};     // asking the boot loader, UDP 6232: 12 s in all
  CRequestTiming erase{3, 5000};
  CRequestTiming program{3, 1000};  // every program frame
  CRequestTiming verify{3, 5000};
  CRequestTiming run{1, 100};       // the engine sends it once whatever is asked
  CQuietTiming quiet;               // how long the link waits out late copies of replies
  CResendTiming resend;             // how program and verify requests are sent again
  // The station's earlier runs, newest first, which time the run's first erase and verify until
  // the device answered one (see RememberedErase); none: the seed's spacing.
  std::shared_ptr<const CAnswerSamples> remembered;
};

// The longest the wait for the boot loader may take before the run fails: the info requests'
// sends, after every reboot send where the phase is fixed.
inline std::chrono::milliseconds LoaderWaitBudget(const CSequenceTiming& timing) {
  std::chrono::milliseconds budget{static_cast<long>(timing.info.sends) * timing.info.timeoutMs};
  if (timing.rebootPhase == ERebootPhase::Fixed) budget += std::chrono::milliseconds{static_cast<long>(timing.reboot.sends) * timing.reboot.timeoutMs};
  return budget;
}

}  // namespace flashgate
