// SPDX-License-Identifier: Apache-2.0
// Ctrl-C and SIGTERM end a command cleanly: the handler only records the signal, and the
// command's loop checks it between notifications. A closed stdout or stderr must never stop a
// run half way, so SIGPIPE is ignored and a failed write is simply dropped.
#pragma once

namespace flashgate::cli {

void InstallSignalHandlers();
bool Interrupted();
// As a shell reports a command ended by the signal: 130 for SIGINT, 143 for SIGTERM.
int InterruptedExitCode();

}  // namespace flashgate::cli
