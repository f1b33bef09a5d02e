// SPDX-License-Identifier: Apache-2.0
#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>

namespace flashgate::platform {
namespace {

std::atomic<InterruptHandler> g_handler{nullptr};

BOOL WINAPI OnControl(DWORD event) {
  const InterruptHandler handler = g_handler.load();
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      handler(kInterruptSignal);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // Windows ends the process once this returns: the run gets a moment to stop its devices
      // and say where it left them.
      handler(kInterruptSignal);
      ::Sleep(2000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers(InterruptHandler handler) {
  g_handler = handler;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace flashgate::platform
