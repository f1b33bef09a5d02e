// SPDX-License-Identifier: Apache-2.0
#include "platform/interrupts.h"

#include <csignal>

namespace flashgate::platform {

// Hands both stop signals to one handler. The system passes it the raw signal number, so the
// numbers must equal the shared constants.
static_assert(SIGINT == kInterruptSignal && SIGTERM == kTerminateSignal);

void InstallInterruptHandlers(InterruptHandler handler) {
  struct sigaction action {};
  // Zeroed, so sa_flags lacks SA_RESTART: a blocking call the signal interrupts can fail with
  // EINTR instead of resuming.
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace flashgate::platform
