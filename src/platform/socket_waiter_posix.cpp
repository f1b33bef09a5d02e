// SPDX-License-Identifier: Apache-2.0
#include "platform/socket_waiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace flashgate::platform {

struct CSocketWaiter::CImpl {
  int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

CSocketWaiter::CSocketWaiter() : m_impl(new CImpl) {}

CSocketWaiter::~CSocketWaiter() {
  if (m_impl->wakeFd >= 0) ::close(m_impl->wakeFd);
}

bool CSocketWaiter::IsValid() const { return m_impl->wakeFd >= 0; }

void CSocketWaiter::Wake() {
  const std::uint64_t one = 1;
  if (m_impl->wakeFd >= 0) [[maybe_unused]] auto written = ::write(m_impl->wakeFd, &one, sizeof one);
}

void CSocketWaiter::Wait(std::span<const std::intptr_t> sockets, std::optional<std::chrono::nanoseconds> timeout,
                         bool* readable) {
  pollfd fds[1 + kMaxSockets] = {};
  fds[0] = {m_impl->wakeFd, POLLIN, 0};
  const std::size_t count = std::min(sockets.size(), kMaxSockets);
  for (std::size_t i = 0; i < count; ++i) fds[1 + i] = {static_cast<int>(sockets[i]), POLLIN, 0};
  // To the microsecond: a quiet spell of about a millisecond must not become two.
  timespec limit{};
  if (timeout) {
    const auto ns = std::max<std::int64_t>(0, timeout->count());
    limit = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }
  ::ppoll(fds, 1 + count, timeout ? &limit : nullptr, nullptr);
  if (fds[0].revents & POLLIN) {
    std::uint64_t wakes = 0;
    [[maybe_unused]] auto got = ::read(m_impl->wakeFd, &wakes, sizeof wakes);
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) readable[i] = i < count && (fds[1 + i].revents & POLLIN) != 0;
}

}  // namespace flashgate::platform
