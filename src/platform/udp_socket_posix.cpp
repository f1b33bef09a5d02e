// SPDX-License-Identifier: Apache-2.0
#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/ipv4_sockaddr.h"

namespace flashgate::platform {

// Wraps one non-blocking IPv4 datagram socket, whose descriptor is owned through m_handle, with -1
// for none. Open or Bind creates it, sends and reads go through it, and Close gives it back; the
// destructor, a reopening and a move assignment all close first. On a closed socket nothing
// reaches the system: reads come back empty, a send gives -1 and the local port is 0.
std::optional<std::uint32_t> ParseIpv4(const std::string& dotted) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return std::nullopt;
  return parsed.s_addr;
}

CUdpSocket::~CUdpSocket() { Close(); }

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor that now
// belongs here.
CUdpSocket::CUdpSocket(CUdpSocket&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_unreachableReportsOff(other.m_unreachableReportsOff) {}

CUdpSocket& CUdpSocket::operator=(CUdpSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must go first; overwriting it would leak it.
    Close();
    m_handle = std::exchange(other.m_handle, -1);
    m_unreachableReportsOff = other.m_unreachableReportsOff;
  }
  return *this;
}

bool CUdpSocket::Open(std::string& error) {
  Close();
  // SOCK_NONBLOCK makes a send with no room fail with EAGAIN instead of waiting, and SOCK_CLOEXEC
  // keeps the descriptor out of programs started by exec.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd < 0) {
    error = fmt::format("socket: {}", std::strerror(errno));
    return false;
  }
  m_handle = fd;
  m_unreachableReportsOff = true;
  return true;
}

bool CUdpSocket::Bind(const CEndpoint& local, std::string& error) {
  if (!IsOpen() && !Open(error)) return false;
  const sockaddr_in address = ToAddress(local);
  if (::bind(static_cast<int>(m_handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  error = errno == EADDRINUSE ? kAddressInUseText : std::strerror(errno);
  Close();
  return false;
}

long CUdpSocket::SendTo(const CEndpoint& to, const std::uint8_t* bytes, std::size_t count, int& errorCode) {
  errorCode = 0;
  // The code stays 0 here, which IsSendRefusal does not count as a refusal.
  if (!IsOpen()) return -1;
  const sockaddr_in address = ToAddress(to);
  const long sent = ::sendto(static_cast<int>(m_handle), bytes, count, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent < 0) errorCode = errno;
  return sent;
}

std::optional<std::size_t> CUdpSocket::TryReceive(std::uint8_t* buffer, std::size_t capacity, CEndpoint& from) {
  from = {};
  if (!IsOpen()) return std::nullopt;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // MSG_TRUNC makes the kernel report the datagram's real size, so an oversize one is seen.
  const ssize_t received = ::recvfrom(static_cast<int>(m_handle), buffer, capacity, MSG_DONTWAIT | MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&address), &length);
  // An empty queue and a read error look the same to the caller. A datagram with no payload is
  // different: it returns a length of 0, not an empty optional.
  if (received < 0) return std::nullopt;
  from = FromAddress(address);
  return static_cast<std::size_t>(received);
}

std::size_t CUdpSocket::TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, CDatagram* received,
                                       std::size_t count) {
  constexpr std::size_t kMaxBatch = 16;
  if (!IsOpen() || count == 0) return 0;
  // The arrays below have a fixed size, so one call returns at most 16 datagrams. With a larger
  // count, a result below count does not prove that the queue is empty.
  count = std::min(count, kMaxBatch);
  // Only the entries in use are cleared: this runs once a frame.
  mmsghdr messages[kMaxBatch];
  iovec pieces[kMaxBatch];
  sockaddr_in from[kMaxBatch];
  for (std::size_t i = 0; i < count; ++i) {
    // With a capacity of 1500, the third datagram (i = 2) begins at byte 3000 of buffers.
    pieces[i] = {buffers + i * capacity, capacity};
    messages[i] = {};
    from[i] = {};
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
  }
  const int got = ::recvmmsg(static_cast<int>(m_handle), messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (got <= 0) return 0;
  for (int i = 0; i < got; ++i) {
    const bool cut = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    // msg_len covers just the bytes copied here, so it cannot show that a datagram was cut; the
    // kernel's flag does. With a capacity of 1500, one of 1600 bytes is given length 1501, while
    // TryReceive would return 1600. Callers may rely on "more than capacity", not on the exact
    // value.
    received[i].length = cut ? capacity + 1 : messages[i].msg_len;
    received[i].from = FromAddress(from[i]);
  }
  return static_cast<std::size_t>(got);
}

std::uint16_t CUdpSocket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (!IsOpen() || ::getsockname(static_cast<int>(m_handle), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void CUdpSocket::Close() {
  if (!IsOpen()) return;
  ::close(static_cast<int>(m_handle));
  m_handle = -1;
}

bool CUdpSocket::IsOpen() const { return m_handle >= 0; }

bool IsSendRefusal(int errorCode) {
  return errorCode != 0 && errorCode != EAGAIN && errorCode != EWOULDBLOCK && errorCode != ENOBUFS && errorCode != EINTR;
}

bool WaitReadable(const CUdpSocket& socket, std::chrono::milliseconds timeout) {
  if (!socket.IsOpen()) return false;
  pollfd fd{static_cast<int>(socket.Native()), POLLIN, 0};
  // A timeout of 0 looks without waiting. A wait broken off by a signal returns -1 and so counts
  // as not readable, even if time was left.
  return ::poll(&fd, 1, static_cast<int>(timeout.count())) > 0 && (fd.revents & POLLIN) != 0;
}

std::vector<std::uint32_t> LocalBroadcastAddresses() {
  std::vector<std::uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
        entry->ifa_broadaddr->sa_family != AF_INET) {
      continue;
    }
    addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr)->sin_addr.s_addr);
  }
  ::freeifaddrs(list);
  return addresses;
}

std::uint32_t SourceAddressTowards(std::uint32_t address) {
  // A datagram socket's connect only picks the route: it sends nothing.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return 0;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(9);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  const bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  ::close(fd);
  return known ? local.sin_addr.s_addr : 0;
}

}  // namespace flashgate::platform
