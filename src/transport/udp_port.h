// SPDX-License-Identifier: Apache-2.0
// One UDP endpoint towards one device: an IPv4 address and the ports its requests go to (the
// application's and the boot loader's), one frame per datagram. A datagram is accepted only
// from the device's address, and the caller is told its source port: a small UDP stack may
// answer from a socket of its own, so which port to trust is the link's decision. A datagram
// larger than the caller's buffer is dropped whole rather than delivered in part. A port that
// cannot be set up says so by its result and the system's reason; it shows nothing itself: the
// window shows kSocketCreationFailed in a message box once its run's step has returned, the
// command line a line on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/udp_socket.h"
#include "run/words.h"

namespace flashgate {

inline constexpr std::uint32_t PORT_UDP = 2;
inline constexpr const char* kSocketCreationFailed = FG_WORD("Port", "Socket creation failed!");
inline constexpr const char* kSocketErrorTitle = FG_WORD("Port", "Socket Error");

class CUdpPort {
 public:
  static constexpr int kReceiveTimeoutMs = 10;

  CUdpPort() = default;
  ~CUdpPort();
  CUdpPort(const CUdpPort&) = delete;
  CUdpPort& operator=(const CUdpPort&) = delete;

  // address already in network order. The socket is not bound: the system picks the local
  // port at the first send, and replies come back to it.
  bool Open(std::uint32_t address);
  // port in host order.
  long Send(std::uint16_t port, const std::uint8_t* bytes, std::size_t count);
  // Waits up to kReceiveTimeoutMs; 0 when nothing acceptable arrived.
  std::uint16_t Receive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort);
  // Never waits: for a caller that has already polled the socket. Empty when nothing is
  // queued; 0 for a datagram that was read and dropped (from elsewhere, or oversize).
  std::optional<std::uint16_t> TryReceive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort);
  // What TryReceiveMany read into one buffer; length 0 for a datagram dropped as above.
  struct CReceived {
    std::uint16_t length = 0;
    std::uint16_t fromPort = 0;
  };
  // Never waits: reads up to count queued datagrams in one call, datagram i into the capacity
  // bytes at buffers + i * capacity. Returns how many were read; 0 when nothing is queued.
  std::size_t TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, CReceived* received, std::size_t count);
  void Close();
  bool IsOpen() const { return m_socket.IsOpen(); }
  // The system's reason for the last failed Open or Send.
  const std::string& LastError() const { return m_lastError; }
  // The last Send failed because the system refused it (no route, a firewall), not because a
  // datagram was lost to a full queue.
  bool LastSendRefused() const { return m_lastSendRefused; }
  // The local port replies come back to (0 until the first send).
  std::uint16_t LocalPort() const;
  // For the waiter.
  const platform::CUdpSocket& Socket() const { return m_socket; }
  // Exchanges sockets and peers, so a port can be opened aside and then put in place.
  void Swap(CUdpPort& other) noexcept {
    std::swap(m_socket, other.m_socket);
    std::swap(m_address, other.m_address);
    std::swap(m_lastError, other.m_lastError);
    std::swap(m_lastSendRefused, other.m_lastSendRefused);
  }

 private:
  platform::CUdpSocket m_socket;
  std::uint32_t m_address = 0;
  std::string m_lastError;
  bool m_lastSendRefused = false;
};

}  // namespace flashgate
