// SPDX-License-Identifier: Apache-2.0
#include "transport/alert.h"

#include <cstdio>
#include <mutex>

namespace flashgate {
namespace {

// Keeps one process-wide alert handler behind a mutex; function-local statics build both on first
// use, whatever the order of static initialisation.
std::mutex& HandlerLock() {
  static std::mutex lock;
  return lock;
}

AlertHandler& Handler() {
  static AlertHandler handler;
  return handler;
}

}  // namespace

void SetAlertHandler(AlertHandler handler) {
  std::lock_guard guard(HandlerLock());
  Handler() = std::move(handler);
}

void ShowAlert(const std::string& text, const std::string& title) {
  AlertHandler handler;
  {
    std::lock_guard guard(HandlerLock());
    // Copied out so the call runs unlocked: a handler may itself call SetAlertHandler or ShowAlert
    // without deadlocking.
    handler = Handler();
  }
  if (handler) {
    handler(text, title);
  } else if (title.empty()) {
    std::fprintf(stderr, "flashgate: %s\n", text.c_str());
  } else {
    std::fprintf(stderr, "flashgate: %s: %s\n", title.c_str(), text.c_str());
  }
}

}  // namespace flashgate
