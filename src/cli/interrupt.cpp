// SPDX-License-Identifier: Apache-2.0
#include "cli/interrupt.h"

#include <atomic>

#include "platform/interrupts.h"

namespace flashgate::cli {
namespace {

// Set in the handler and read by every thread that drives a run: an atomic, lock-free so the
// handler may touch it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
}

}  // namespace

void InstallSignalHandlers() { platform::InstallInterruptHandlers(OnSignal); }

bool Interrupted() { return g_signal.load() != 0; }

int InterruptedExitCode() {
  const int signal = g_signal.load();
  return 128 + (signal != 0 ? signal : platform::kInterruptSignal);
}

}  // namespace flashgate::cli
