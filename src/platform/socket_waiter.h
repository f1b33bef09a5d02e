// SPDX-License-Identifier: Apache-2.0
// Waiting on sockets in a way a second thread can cut short: the engine's worker waits for a
// datagram, its next deadline or a wake-up from the owner, rather than sleeping a fixed time.
// ppoll and one timerfd for both the deadline and the wake-up on Linux (to the microsecond); an
// event per socket and a wake-up event with WSAWaitForMultipleEvents on Windows (to the
// millisecond, rounded up).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace flashgate::platform {

class CSocketWaiter {
 public:
  static constexpr std::size_t kMaxSockets = 4;

  CSocketWaiter();
  ~CSocketWaiter();
  CSocketWaiter(const CSocketWaiter&) = delete;
  CSocketWaiter& operator=(const CSocketWaiter&) = delete;

  // False when the system gave no wake-up object: nothing can be waited on.
  bool IsValid() const;
  // Any thread: the current or next Wait returns at once.
  void Wake();
  // Waits until a socket may have a datagram, Wake() is called, or timeout passes (none: no
  // limit), or up to lateness after that, where the caller can wait that much longer.
  // sockets are CUdpSocket::Native() handles, taken by the caller under whatever lock guards
  // its sockets (the wait itself holds none); -1 is passed over. readable[i] tells which to
  // read; reads never wait, so one said readable with nothing queued costs only a call. A wait
  // may also end before any of these (a timer left from an earlier, nearer deadline): the
  // caller looks at what is due and waits again.
  void Wait(std::span<const std::intptr_t> sockets, std::optional<std::chrono::nanoseconds> timeout, bool* readable,
            std::chrono::nanoseconds lateness = {});

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_impl;
};

}  // namespace flashgate::platform
