// Ctrl-C and SIGTERM end a command cleanly: the handler only raises a flag that the command's
// loop checks between notifications.
#pragma once

namespace flashgate::cli {

void InstallInterruptHandler();
bool Interrupted();

}  // namespace flashgate::cli
