// SPDX-License-Identifier: Apache-2.0
#include "protocol/notify_queue.h"

namespace flashgate {

void CNotifyQueue::Post(CNotification notification) {
  {
    std::lock_guard guard(m_lock);
    m_queue.push_back(std::move(notification));
  }
  // Notified after the lock is released, so the woken waiter need not block on it.
  m_posted.notify_one();
}

std::optional<CNotification> CNotifyQueue::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_lock);
  // The predicate is tested before sleeping, so an earlier post returns at once, and a spurious
  // wake-up goes back to waiting.
  if (!m_posted.wait_for(guard, timeout, [this] { return !m_queue.empty(); })) return std::nullopt;
  CNotification front = std::move(m_queue.front());
  m_queue.pop_front();
  return front;
}

std::size_t CNotifyQueue::Size() const {
  std::lock_guard guard(m_lock);
  return m_queue.size();
}

}  // namespace flashgate
