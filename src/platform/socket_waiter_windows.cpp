// SPDX-License-Identifier: Apache-2.0
#include "platform/socket_waiter.h"

#include <winsock2.h>

#include <algorithm>

namespace flashgate::platform {

struct CSocketWaiter::CImpl {
  WSAEVENT wake = ::WSACreateEvent();
  WSAEVENT sockets[kMaxSockets] = {WSA_INVALID_EVENT, WSA_INVALID_EVENT, WSA_INVALID_EVENT, WSA_INVALID_EVENT};
};

CSocketWaiter::CSocketWaiter() : m_impl(new CImpl) {
  for (WSAEVENT& event : m_impl->sockets) event = ::WSACreateEvent();
}

CSocketWaiter::~CSocketWaiter() {
  for (WSAEVENT event : m_impl->sockets) {
    if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
  }
  if (m_impl->wake != WSA_INVALID_EVENT) ::WSACloseEvent(m_impl->wake);
}

bool CSocketWaiter::IsValid() const {
  return m_impl->wake != WSA_INVALID_EVENT &&
         std::none_of(std::begin(m_impl->sockets), std::end(m_impl->sockets),
                      [](WSAEVENT event) { return event == WSA_INVALID_EVENT; });
}

void CSocketWaiter::Wake() { ::WSASetEvent(m_impl->wake); }

// The lateness is not needed here: the wait keeps no timer between calls for it to spare.
void CSocketWaiter::Wait(std::span<const std::intptr_t> sockets, std::optional<std::chrono::nanoseconds> timeout,
                         bool* readable, std::chrono::nanoseconds /*lateness*/) {
  WSAEVENT events[1 + kMaxSockets] = {m_impl->wake};
  const std::size_t count = std::min(sockets.size(), kMaxSockets);
  SOCKET handles[kMaxSockets] = {};
  DWORD waited = 1;
  for (std::size_t i = 0; i < count; ++i) {
    handles[i] = INVALID_SOCKET;
    if (sockets[i] == -1) continue;
    handles[i] = static_cast<SOCKET>(sockets[i]);
    // The socket may be another since the last wait: it is tied to its event each time.
    ::WSAEventSelect(handles[i], m_impl->sockets[i], FD_READ);
    events[waited++] = m_impl->sockets[i];
  }
  DWORD limit = WSA_INFINITE;
  if (timeout) {
    // Rounded up: a wait cut short would only come round again at once.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(*timeout, std::chrono::nanoseconds::zero()));
    limit = static_cast<DWORD>(std::min<std::int64_t>(ms.count(), 0x7FFFFFFF));
  }
  ::WSAWaitForMultipleEvents(waited, events, FALSE, limit, FALSE);
  ::WSAResetEvent(m_impl->wake);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    readable[i] = false;
    if (i >= count || handles[i] == INVALID_SOCKET) continue;
    // Reading the events resets the socket's event. The socket is read whatever they say:
    // reads never wait, and one that finds nothing costs less than a datagram left unread.
    WSANETWORKEVENTS happened{};
    ::WSAEnumNetworkEvents(handles[i], m_impl->sockets[i], &happened);
    readable[i] = true;
  }
}

}  // namespace flashgate::platform
