// SPDX-License-Identifier: Apache-2.0
// A thread-safe FIFO owner for the command line and the tests: the engine posts from its worker,
// the owner's loop waits with a time-out and handles notifications strictly in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "protocol/notify_target.h"

namespace flashgate {

class CNotifyQueue : public CNotifyTarget {
 public:
  void Post(CNotification notification) override;
  std::optional<CNotification> Wait(std::chrono::milliseconds timeout);
  std::size_t Size() const;

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_posted;
  std::deque<CNotification> m_queue;
};

}  // namespace flashgate
