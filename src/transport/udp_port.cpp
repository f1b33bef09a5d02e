// SPDX-License-Identifier: Apache-2.0
#include "transport/udp_port.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "transport/alert.h"

namespace flashgate {

CUdpPort::~CUdpPort() { Close(); }

bool CUdpPort::Open(std::uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    m_lastError = fmt::format("socket: {}", std::strerror(errno));
    ShowAlert("Socket creation failed!", "Socket Error");
    return false;
  }
  timeval timeout{};
  timeout.tv_usec = kReceiveTimeoutMs * 1000;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    m_lastError = fmt::format("setsockopt: {}", std::strerror(errno));
    ShowAlert("Failed to set the receive time out!");
    ::close(fd);
    return false;
  }
  m_socket = fd;
  m_address = address;
  return true;
}

long CUdpPort::Send(std::uint16_t port, const std::uint8_t* bytes, std::size_t count) {
  if (!IsOpen()) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = m_address;
  const long sent = ::sendto(m_socket, bytes, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent < 0) m_lastError = std::strerror(errno);
  return sent;
}

std::uint16_t CUdpPort::Receive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort) {
  return ReceiveWithFlags(buffer, capacity, fromPort, 0).value_or(0);
}

std::optional<std::uint16_t> CUdpPort::TryReceive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort) {
  return ReceiveWithFlags(buffer, capacity, fromPort, MSG_DONTWAIT);
}

std::optional<std::uint16_t> CUdpPort::ReceiveWithFlags(std::uint8_t* buffer, std::size_t capacity,
                                                        std::uint16_t& fromPort, int flags) {
  fromPort = 0;
  if (!IsOpen()) return std::nullopt;
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the kernel report the datagram's real size, so an oversize one is seen.
  const ssize_t received = ::recvfrom(m_socket, buffer, capacity, flags | MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (received < 0) return std::nullopt;
  if (received == 0 || static_cast<std::size_t>(received) > capacity) return 0;
  // Only the device: a datagram from anywhere else, however valid its frame, must not answer
  // anything.
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != m_address) return 0;
  fromPort = ntohs(from.sin_port);
  return static_cast<std::uint16_t>(received);
}

std::size_t CUdpPort::TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, CReceived* received,
                                     std::size_t count) {
  constexpr std::size_t kMaxBatch = 16;
  if (!IsOpen() || count == 0) return 0;
  count = std::min(count, kMaxBatch);
  mmsghdr messages[kMaxBatch] = {};
  iovec pieces[kMaxBatch] = {};
  sockaddr_in from[kMaxBatch] = {};
  for (std::size_t i = 0; i < count; ++i) {
    pieces[i] = {buffers + i * capacity, capacity};
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  // One call for the reply and whatever is queued behind it: a copy already here is read
  // before the next request goes out, at no extra system call.
  const int got = ::recvmmsg(m_socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) {
    const msghdr& header = messages[i].msg_hdr;
    const bool whole = (header.msg_flags & MSG_TRUNC) == 0 && messages[i].msg_len > 0;
    const bool fromDevice = from[i].sin_family == AF_INET && from[i].sin_addr.s_addr == m_address;
    received[i] = {};
    if (!whole || !fromDevice) continue;
    received[i].length = static_cast<std::uint16_t>(messages[i].msg_len);
    received[i].fromPort = ntohs(from[i].sin_port);
  }
  return static_cast<std::size_t>(got);
}

std::uint16_t CUdpPort::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (!IsOpen() || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void CUdpPort::Close() {
  if (!IsOpen()) return;
  ::close(m_socket);
  m_socket = -1;
}

}  // namespace flashgate
