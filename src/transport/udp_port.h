// One UDP endpoint towards one device: an IPv4 address and the ports its requests go to (the
// application's and the boot loader's), one frame per datagram. A datagram is accepted only
// from the device's address and a port a request was sent to, and the caller is told which; a
// datagram larger than the caller's buffer is dropped whole rather than delivered in part.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

  // address already in network order. The socket is not bound: the system picks the local
  // port at the first send, and replies come back to it.
  bool Open(std::uint32_t address);
  // port in host order; from then on replies from that port are accepted.
  long Send(std::uint16_t port, const std::uint8_t* bytes, std::size_t count);
  // Waits up to kReceiveTimeoutMs; 0 when nothing acceptable arrived.
  std::uint16_t Receive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort);
  // Never waits: for a caller that has already polled the socket.
  std::uint16_t ReceiveNow(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort);
  // Reads and drops the datagrams already queued, at most limit; returns how many.
  std::size_t DiscardQueued(std::size_t limit);
  void Close();
  bool IsOpen() const { return m_socket >= 0; }
  // The system's reason for the last failed Open or Send.
  const std::string& LastError() const { return m_lastError; }
  // The local port replies come back to (0 until the first send).
  std::uint16_t LocalPort() const;
  // For poll(); -1 when closed.
  int Handle() const { return m_socket; }
  // Exchanges sockets and peers, so a port can be opened aside and then put in place.
  void Swap(CUdpPort& other) noexcept {
    std::swap(m_socket, other.m_socket);
    std::swap(m_address, other.m_address);
    std::swap(m_sentPorts, other.m_sentPorts);
    std::swap(m_lastError, other.m_lastError);
  }

 private:
  std::uint16_t ReceiveWithFlags(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort, int flags);
  bool WasSentTo(std::uint16_t port) const;

  int m_socket = -1;
  std::uint32_t m_address = 0;
  std::array<std::uint16_t, 4> m_sentPorts{};  // host order; 0 marks a free place
  std::string m_lastError;
};

}  // namespace flashgate
