// SPDX-License-Identifier: Apache-2.0
#include "platform/udp_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <ws2ipdef.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/ipv4_sockaddr.h"

#include "platform/system_error.h"

#ifndef SIO_UDP_CONNRESET
// Wraps one non-blocking Winsock datagram socket, owned through m_handle, behind the same
// interface as the POSIX version. Winsock must be running before any of its calls, so address
// parsing and Open both go through StartSockets, and the other socket calls follow a successful
// Open. Errors are read with WSAGetLastError straight after the failing call, before a Close can
// replace them. The destructor, a reopening and a move assignment all close the socket held so
// far.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace flashgate::platform {
namespace {

// INVALID_SOCKET has all bits set, so as a signed value it is this same -1, and no valid socket
// can be mistaken for a closed one.
constexpr std::intptr_t kClosed = -1;

// Windows Sockets is started once for the process and left running until it ends.
bool StartSockets(std::string& error) {
  // The static's initializer runs once even when several threads arrive together. A failure is
  // remembered too: later calls report the same code and do not try again.
  static int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started == 0) return true;
  error = fmt::format("WSAStartup: {}", ErrorText(started));
  return false;
}

SOCKET Handle(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

std::optional<std::uint32_t> ParseIpv4(const std::string& dotted) {
  std::string ignored;
  // inet_pton belongs to Winsock and fails before WSAStartup, and an address may well be parsed
  // before any socket is opened.
  if (!StartSockets(ignored)) return std::nullopt;
  in_addr parsed{};
  if (::inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) return std::nullopt;
  return parsed.s_addr;
}

CUdpSocket::~CUdpSocket() { Close(); }

CUdpSocket::CUdpSocket(CUdpSocket&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kClosed)), m_unreachableReportsOff(other.m_unreachableReportsOff) {}

CUdpSocket& CUdpSocket::operator=(CUdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    // The source is left closed, so its destructor cannot close the socket taken over here.
    m_handle = std::exchange(other.m_handle, kClosed);
    m_unreachableReportsOff = other.m_unreachableReportsOff;
  }
  return *this;
}

bool CUdpSocket::Open(std::string& error) {
  Close();
  if (!StartSockets(error)) return false;
  // The flag keeps child processes from inheriting the socket, which would hold the port open
  // after this process closed it.
  const SOCKET socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    error = fmt::format("socket: {}", ErrorText(::WSAGetLastError()));
    return false;
  }
  u_long nonBlocking = 1;
  ::ioctlsocket(socket, FIONBIO, &nonBlocking);
  // Otherwise an ICMP port-unreachable (a device whose boot loader is not listening yet) fails
  // the next read with WSAECONNRESET, and a run that should wait would end as a local failure.
  BOOL report = FALSE;
  DWORD returned = 0;
  // A refusal here does not fail Open: the flag records it, and TryReceive passes over the reports
  // that then arrive.
  m_unreachableReportsOff =
      ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr) == 0;
  m_handle = static_cast<std::intptr_t>(socket);
  return true;
}

bool CUdpSocket::Bind(const CEndpoint& local, std::string& error) {
  if (!IsOpen() && !Open(error)) return false;
  const sockaddr_in address = ToAddress(local);
  if (::bind(Handle(m_handle), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  const int code = ::WSAGetLastError();
  error = code == WSAEADDRINUSE ? kAddressInUseText : ErrorText(code);
  Close();
  return false;
}

long CUdpSocket::SendTo(const CEndpoint& to, const std::uint8_t* bytes, std::size_t count, int& errorCode) {
  errorCode = 0;
  // The code stays 0 for a closed socket, and IsSendRefusal does not count 0 as a refusal.
  if (!IsOpen()) return -1;
  const sockaddr_in address = ToAddress(to);
  const int sent = ::sendto(Handle(m_handle), reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0,
                            reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent == SOCKET_ERROR) {
    errorCode = ::WSAGetLastError();
    return -1;
  }
  return sent;
}

std::optional<std::size_t> CUdpSocket::TryReceive(std::uint8_t* buffer, std::size_t capacity, CEndpoint& from) {
  from = {};
  if (!IsOpen()) return std::nullopt;
  // A port-unreachable report that got through anyway says nothing about what is queued:
  // it is passed over, and the read tried again, a bounded number of times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Reset for each attempt, because recvfrom uses length both as the room offered and as the
    // size it filled in.
    sockaddr_in address{};
    int length = sizeof address;
    const int received = ::recvfrom(Handle(m_handle), reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                                    reinterpret_cast<sockaddr*>(&address), &length);
    if (received != SOCKET_ERROR) {
      from = FromAddress(address);
      return static_cast<std::size_t>(received);
    }
    const int code = ::WSAGetLastError();
    // Too large for the buffer: Windows drops the rest, as the caller would.
    if (code == WSAEMSGSIZE) {
      from = FromAddress(address);
      // Winsock does not tell the real size, so one byte over stands for "did not fit": with a
      // capacity of 1500, a datagram of 1600 bytes returns 1501.
      return capacity + 1;
    }
    // An empty queue (WSAEWOULDBLOCK) ends here, as does any other error; only a port-unreachable
    // report is worth another attempt.
    if (code != WSAECONNRESET) return std::nullopt;
  }
  // Eight reports in a row end the call as if nothing were queued; a datagram behind them stays
  // for the next call.
  return std::nullopt;
}

std::size_t CUdpSocket::TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, CDatagram* received,
                                       std::size_t count) {
  std::size_t got = 0;
  for (; got < count; ++got) {
    // One recvfrom per datagram, each into its own stretch of buffers. TryReceive clears the
    // sender first, so the entry at index got is touched even when the read finds nothing; only
    // entries before it hold results.
    const auto length = TryReceive(buffers + got * capacity, capacity, received[got].from);
    if (!length) break;
    received[got].length = *length;
  }
  return got;
}

std::uint16_t CUdpSocket::LocalPort() const {
  sockaddr_in local{};
  int length = sizeof local;
  // Winsock fails getsockname on a socket not yet bound, which gives the 0 promised before the
  // first send.
  if (!IsOpen() || ::getsockname(Handle(m_handle), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void CUdpSocket::Close() {
  if (!IsOpen()) return;
  ::closesocket(Handle(m_handle));
  m_handle = kClosed;
}

bool CUdpSocket::IsOpen() const { return m_handle != kClosed; }

bool IsSendRefusal(int errorCode) {
  // A full queue, short buffers and an interrupted call are passing conditions; any other code
  // except 0 is a refusal.
  return errorCode != 0 && errorCode != WSAEWOULDBLOCK && errorCode != WSAENOBUFS && errorCode != WSAEINTR;
}

bool WaitReadable(const CUdpSocket& socket, std::chrono::milliseconds timeout) {
  if (!socket.IsOpen()) return false;
  WSAPOLLFD fd{Handle(socket.Native()), POLLRDNORM, 0};
  // A timeout of 0 looks without waiting. A wake-up for an error alone does not count as readable.
  return ::WSAPoll(&fd, 1, static_cast<int>(timeout.count())) > 0 && (fd.revents & POLLRDNORM) != 0;
}

std::vector<std::uint32_t> LocalBroadcastAddresses() {
  std::vector<std::uint32_t> addresses;
  std::string ignored;
  if (!StartSockets(ignored)) return addresses;
  const SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return addresses;
  // Each interface's address and mask: its directed broadcast is the address with every host
  // bit set (what Windows gives as iiBroadcastAddress is the limited broadcast alone).
  INTERFACE_INFO interfaces[64];
  DWORD bytes = 0;
  if (::WSAIoctl(probe, SIO_GET_INTERFACE_LIST, nullptr, 0, interfaces, sizeof interfaces, &bytes, nullptr, nullptr) == 0) {
    for (DWORD i = 0; i < bytes / sizeof(INTERFACE_INFO); ++i) {
      if ((interfaces[i].iiFlags & IFF_BROADCAST) == 0) continue;
      const std::uint32_t address = interfaces[i].iiAddress.AddressIn.sin_addr.s_addr;
      const std::uint32_t mask = interfaces[i].iiNetmask.AddressIn.sin_addr.s_addr;
      addresses.push_back(address | ~mask);
    }
  }
  ::closesocket(probe);
  return addresses;
}

std::uint32_t SourceAddressTowards(std::uint32_t address) {
  // A datagram socket's connect only picks the route: it sends nothing.
  const SOCKET handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (handle == INVALID_SOCKET) return 0;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(9);
  sockaddr_in local{};
  int length = sizeof local;
  const bool known = ::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                     ::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  ::closesocket(handle);
  return known ? local.sin_addr.s_addr : 0;
}

}  // namespace flashgate::platform
