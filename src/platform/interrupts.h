// SPDX-License-Identifier: Apache-2.0
// Being told to stop: SIGINT and SIGTERM on POSIX (and SIGPIPE ignored, so a closed pipe is an
// error to report, not a death); Ctrl-C, Ctrl-Break and closing the console on Windows, each
// reported as an interrupt, so the exit status is 130 there too.
#pragma once

namespace flashgate::platform {

// The numbers an interrupt is reported with: 128 plus them is the exit status.
inline constexpr int kInterruptSignal = 2;
inline constexpr int kTerminateSignal = 15;

// Called from a signal handler or the console's control thread: it may only set an atomic.
using InterruptHandler = void (*)(int signal);
void InstallInterruptHandlers(InterruptHandler handler);

}  // namespace flashgate::platform
