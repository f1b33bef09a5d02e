// One UDP endpoint towards one fixed IPv4 address and port: one frame per datagram. Replies are
// accepted only from the peer's IPv4 address and port, where the request went; a datagram larger than the caller's buffer is
// dropped whole rather than delivered in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#include <utility>

namespace flashgate {

inline constexpr std::uint32_t PORT_UDP = 2;

class CUdpPort {
 public:
  static constexpr int kReceiveTimeoutMs = 10;

  CUdpPort() = default;
  ~CUdpPort();
  CUdpPort(const CUdpPort&) = delete;
  CUdpPort& operator=(const CUdpPort&) = delete;

  // port in host order, address already in network order.
  bool Open(std::uint16_t port, std::uint32_t address);
  long Send(const std::uint8_t* bytes, std::size_t count);
  // Waits up to kReceiveTimeoutMs; 0 when nothing acceptable arrived.
  std::uint16_t Receive(std::uint8_t* buffer, std::size_t capacity);
  // Never waits: for a caller that has already polled the socket.
  std::uint16_t ReceiveNow(std::uint8_t* buffer, std::size_t capacity);
  // Reads and drops the datagrams already queued, at most limit; returns how many.
  std::size_t DiscardQueued(std::size_t limit);
  void Close();
  bool IsOpen() const { return m_socket >= 0; }
  // The local port replies come back to (0 until the first send).
  std::uint16_t LocalPort() const;
  // For poll(); -1 when closed.
  int Handle() const { return m_socket; }
  // Exchanges sockets and peers, so a port can be opened aside and then put in place.
  void Swap(CUdpPort& other) noexcept {
    std::swap(m_socket, other.m_socket);
    std::swap(m_peer, other.m_peer);
  }

 private:
  std::uint16_t ReceiveWithFlags(std::uint8_t* buffer, std::size_t capacity, int flags);

  int m_socket = -1;
  sockaddr_in m_peer{};
};

}  // namespace flashgate
