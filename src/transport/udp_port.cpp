// SPDX-License-Identifier: Apache-2.0
#include "transport/udp_port.h"

#include <algorithm>
#include <chrono>

#include "platform/system_error.h"

namespace flashgate {

CUdpPort::~CUdpPort() { Close(); }

bool CUdpPort::Open(std::uint32_t address) {
  if (!m_socket.Open(m_lastError)) return false;
  m_address = address;
  return true;
}

long CUdpPort::Send(std::uint16_t port, const std::uint8_t* bytes, std::size_t count) {
  m_lastSendRefused = false;
  if (!IsOpen()) return -1;
  int code = 0;
  const long sent = m_socket.SendTo({m_address, port}, bytes, count, code);
  if (sent < 0) {
    m_lastError = platform::ErrorText(code);
    m_lastSendRefused = platform::IsSendRefusal(code);
  }
  return sent;
}

std::uint16_t CUdpPort::Receive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort) {
  fromPort = 0;
  if (!platform::WaitReadable(m_socket, std::chrono::milliseconds(kReceiveTimeoutMs))) return 0;
  return TryReceive(buffer, capacity, fromPort).value_or(0);
}

std::optional<std::uint16_t> CUdpPort::TryReceive(std::uint8_t* buffer, std::size_t capacity, std::uint16_t& fromPort) {
  fromPort = 0;
  platform::CEndpoint from;
  const auto received = m_socket.TryReceive(buffer, capacity, from);
  if (!received) return std::nullopt;
  if (*received == 0 || *received > capacity) return 0;
  // Only the device: a datagram from anywhere else, however valid its frame, must not answer
  // anything.
  if (from.address != m_address) return 0;
  fromPort = from.port;
  return static_cast<std::uint16_t>(*received);
}

std::size_t CUdpPort::TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, CReceived* received,
                                     std::size_t count) {
  constexpr std::size_t kMaxBatch = 16;
  count = std::min(count, kMaxBatch);
  platform::CUdpSocket::CDatagram datagrams[kMaxBatch];
  // One call for the reply and whatever is queued behind it: a copy already here is read
  // before the next request goes out, at no extra system call.
  const std::size_t got = m_socket.TryReceiveMany(buffers, capacity, datagrams, count);
  for (std::size_t i = 0; i < got; ++i) {
    received[i] = {};
    const bool whole = datagrams[i].length > 0 && datagrams[i].length <= capacity;
    if (!whole || datagrams[i].from.address != m_address) continue;
    received[i].length = static_cast<std::uint16_t>(datagrams[i].length);
    received[i].fromPort = datagrams[i].from.port;
  }
  return got;
}

std::uint16_t CUdpPort::LocalPort() const { return m_socket.LocalPort(); }

void CUdpPort::Close() { m_socket.Close(); }

}  // namespace flashgate
