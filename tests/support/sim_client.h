// SPDX-License-Identifier: Apache-2.0
// A bare client for the simulated device: sends one request frame and waits for one reply frame.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire_protocol.h"
#include "test_support.h"

namespace flashgate::test {

// Sends each request as one UDP datagram and reads replies on the same unconnected socket, so an
// answer from a port other than the one asked is accepted too. The decoder and the last sender's
// port are kept between calls.
class CSimClient {
 public:
  CSimClient(const std::string& address, std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    m_to.sin_family = AF_INET;
    m_to.sin_port = htons(port);
    m_to.sin_addr.s_addr = NetworkAddress(address);
  }
  ~CSimClient() { ::close(m_fd); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  CSimClient(const CSimClient&) = delete;
  CSimClient& operator=(const CSimClient&) = delete;

  void Send(const std::vector<std::uint8_t>& data) {
    // Sized for the worst case, then cut to the length EncodeFrame returns, so no padding is sent.
    std::vector<std::uint8_t> frame(MaxEncodedSize(data.size()));
    frame.resize(EncodeFrame(data.data(), data.size(), frame));
    ::sendto(m_fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&m_to), sizeof m_to);
  }
  // The data of the next reply frame, or nothing within the time-out.
  std::optional<std::vector<std::uint8_t>> Reply(std::chrono::milliseconds timeout) {
    // A fixed deadline: with 1000 ms, a datagram at 400 ms that completes no frame leaves 600 ms
    // for the next poll.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // Also keeps a negative time from poll, which would wait without limit.
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{m_fd, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      std::uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got <= 0) continue;
      // Set for every datagram received, even one that completes no frame; 0 until the first.
      m_lastReplyPort = ntohs(from.sin_port);
      m_decoder.DecodeBytes(buffer, static_cast<std::size_t>(got));
      if (m_decoder.FrameReady()) {
        std::vector<std::uint8_t> data(m_decoder.Data().begin(), m_decoder.Data().end());
        m_decoder.TakeFrame();
        return data;
      }
    }
  }
  std::uint16_t LastReplyPort() const { return m_lastReplyPort; }
  std::optional<std::vector<std::uint8_t>> Ask(const std::vector<std::uint8_t>& data,
                                               std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
    Send(data);
    return Reply(timeout);
  }

 private:
  int m_fd = -1;
  sockaddr_in m_to{};
  CFrameDecoder m_decoder;
  std::uint16_t m_lastReplyPort = 0;
};

}  // namespace flashgate::test
