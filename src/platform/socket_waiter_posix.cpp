// SPDX-License-Identifier: Apache-2.0
#include "platform/socket_waiter.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>

namespace flashgate::platform {
namespace {

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec ToTimespec(std::int64_t ns) { return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}; }

}  // namespace

// One timerfd is both the deadline and the wake-up. A time-out given to ppoll arms a kernel
// timer as the wait begins and cancels it as it ends; a timer that falls before the next tick
// makes the kernel reprogram its clock event both times, which on a virtual machine is a trip
// to the hypervisor each, and an engine waits a fraction of a millisecond for every frame: it
// cost a fifth of a clean run. This timer is armed for a deadline and left armed: a later
// deadline keeps it while at least a quarter of the new wait is still ahead of it, and an
// earlier one moves it. Once it is that close to expiring, a later deadline moves it too: an
// expiry during a wait that a reply would have ended wakes the waiter for nothing (an
// interrupt, two switches and a re-arm), where moving it first costs the re-arm alone. So the
// timer is set about once per learned time-out, instead of twice a frame, and goes off only in
// a wait that lasts a quarter of its time-out or more.
//
// Where the caller allows a deadline to pass by some lateness, the timer is armed for the
// latest time allowed, and kept for any deadline it is neither early for nor too late for: a
// few milliseconds of lateness put it beyond the kernel's next tick, where arming it
// reprograms nothing, and it is moved about once per lateness instead of once per time-out.
//
// Wake() sets a flag, then makes the timer expire at once. The waiter arms before it looks at
// the flag, so a wake whose expiry its arming overwrote is seen in the flag, and one that comes
// after the look expires the timer under the wait.
struct CSocketWaiter::CImpl {
  int timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  std::atomic<bool> woken{false};
  // When the timer expires unless something moved it; the waiting thread's alone. Empty when
  // it is not known to be armed: never set, expired and read, or overwritten by a wake.
  std::optional<std::int64_t> armedAtNs;

  // Armed to expire from dueNs to latestNs. False when the timer could not be set: the wait
  // then times out by itself.
  bool ArmBy(std::int64_t nowNs, std::int64_t dueNs, std::int64_t latestNs) {
    if (armedAtNs && *armedAtNs <= latestNs &&
        (*armedAtNs >= dueNs || *armedAtNs - nowNs >= (dueNs - nowNs) / 4)) {
      return true;
    }
    const itimerspec at{{0, 0}, ToTimespec(latestNs)};
    if (::timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &at, nullptr) != 0) return false;
    armedAtNs = latestNs;
    return true;
  }
};

CSocketWaiter::CSocketWaiter() : m_impl(new CImpl) {}

CSocketWaiter::~CSocketWaiter() {
  if (m_impl->timerFd >= 0) ::close(m_impl->timerFd);
}

bool CSocketWaiter::IsValid() const { return m_impl->timerFd >= 0; }

void CSocketWaiter::Wake() {
  if (m_impl->timerFd < 0) return;
  m_impl->woken.store(true);
  const itimerspec now{{0, 0}, {0, 1}};
  ::timerfd_settime(m_impl->timerFd, 0, &now, nullptr);
}

void CSocketWaiter::Wait(std::span<const std::intptr_t> sockets, std::optional<std::chrono::nanoseconds> timeout,
                         bool* readable, std::chrono::nanoseconds lateness) {
  pollfd fds[1 + kMaxSockets] = {};
  fds[0] = {m_impl->timerFd, POLLIN, 0};
  const std::size_t count = std::min(sockets.size(), kMaxSockets);
  for (std::size_t i = 0; i < count; ++i) fds[1 + i] = {static_cast<int>(sockets[i]), POLLIN, 0};
  const timespec noWait{};
  timespec byItself{};
  const timespec* limit = nullptr;
  if (timeout && timeout->count() <= 0) {
    limit = &noWait;
  } else if (timeout) {
    const std::int64_t nowNs = MonotonicNs();
    const std::int64_t ns = std::min(timeout->count(), std::numeric_limits<std::int64_t>::max() - nowNs);
    const std::int64_t late = std::clamp<std::int64_t>(lateness.count(), 0, std::numeric_limits<std::int64_t>::max() - nowNs - ns);
    if (!m_impl->ArmBy(nowNs, nowNs + ns, nowNs + ns + late)) {
      byItself = ToTimespec(ns);
      limit = &byItself;
    }
  }
  if (m_impl->woken.load()) limit = &noWait;
  ::ppoll(fds, 1 + count, limit, nullptr);
  if (m_impl->woken.exchange(false)) m_impl->armedAtNs.reset();
  if (fds[0].revents & POLLIN) {
    std::uint64_t expiries = 0;
    [[maybe_unused]] auto got = ::read(m_impl->timerFd, &expiries, sizeof expiries);
    m_impl->armedAtNs.reset();
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = i < count && (fds[1 + i].revents & POLLIN) != 0;
}

}  // namespace flashgate::platform
