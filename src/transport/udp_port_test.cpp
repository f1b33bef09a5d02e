#include "transport/udp_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "transport/alert.h"

namespace flashgate {
namespace {

using test::LoopbackAddress;
using test::NetworkAddress;

constexpr std::uint16_t kTestPort = 6232;

// A plain socket bound on a loopback address, standing in for the device.
class CPeer {
 public:
  CPeer(const std::string& address, std::uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    m_self.sin_family = AF_INET;
    m_self.sin_port = htons(port);
    m_self.sin_addr.s_addr = NetworkAddress(address);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&m_self), sizeof m_self), 0);
    timeval timeout{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~CPeer() { ::close(m_fd); }
  std::vector<std::uint8_t> Receive() {
    std::vector<std::uint8_t> buffer(2048);
    socklen_t length = sizeof m_last;
    const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&m_last), &length);
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
  }
  void ReplyToLast(const std::vector<std::uint8_t>& bytes) {
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&m_last), sizeof m_last);
  }
  std::uint16_t LastPort() const { return ntohs(m_last.sin_port); }

 private:
  int m_fd = -1;
  sockaddr_in m_self{};
  sockaddr_in m_last{};
};

void SendFrom(const std::string& address, std::uint16_t toPort, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = NetworkAddress(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(toPort);
  to.sin_addr.s_addr = NetworkAddress("127.0.0.1");
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

std::uint16_t LocalPort(const CUdpPort& port) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(port.Handle(), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

TEST(UdpPort, SendsOneDatagramAndReceivesTheReply) {
  const std::string address = LoopbackAddress(4, 1);
  CPeer peer(address, kTestPort);
  CUdpPort port;
  ASSERT_TRUE(port.Open(kTestPort, NetworkAddress(address)));
  const std::vector<std::uint8_t> request = {0x01, 0x02, 0x42, 0x20, 0x04};
  port.Send(request.data(), request.size());
  EXPECT_EQ(peer.Receive(), request);
  peer.ReplyToLast({0xAB, 0xCD});
  std::uint8_t buffer[245];
  ASSERT_EQ(port.Receive(buffer, sizeof buffer), 2);
  EXPECT_EQ(buffer[0], 0xAB);
}

TEST(UdpPort, ReceiveTimesOutAfterAboutTenMilliseconds) {
  const std::string address = LoopbackAddress(4, 2);
  CPeer peer(address, kTestPort);
  CUdpPort port;
  ASSERT_TRUE(port.Open(kTestPort, NetworkAddress(address)));
  const std::uint8_t byte = 0x55;
  port.Send(&byte, 1);
  std::uint8_t buffer[245];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Receive(buffer, sizeof buffer), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(8));
  EXPECT_LT(waited, std::chrono::milliseconds(500));
}

TEST(UdpPort, DropsDatagramsFromElsewhereAndOversizeOnes) {
  const std::string address = LoopbackAddress(4, 3);
  CPeer peer(address, kTestPort);
  CUdpPort port;
  ASSERT_TRUE(port.Open(kTestPort, NetworkAddress(address)));
  const std::uint8_t byte = 0x55;
  port.Send(&byte, 1);
  peer.Receive();
  std::uint8_t buffer[245];

  SendFrom(LoopbackAddress(4, 4), LocalPort(port), {0x01, 0x02, 0x42, 0x20, 0x04});
  EXPECT_EQ(port.Receive(buffer, sizeof buffer), 0) << "another host's valid frame is dropped";
  SendFrom(address, LocalPort(port), {0x01, 0x02, 0x42, 0x20, 0x04});
  EXPECT_EQ(port.Receive(buffer, sizeof buffer), 0) << "the device's address, but not the port asked";

  peer.ReplyToLast(std::vector<std::uint8_t>(246, 0x33));
  EXPECT_EQ(port.Receive(buffer, sizeof buffer), 0) << "an oversize datagram is not delivered in part";

  peer.ReplyToLast(std::vector<std::uint8_t>(245, 0x33));
  EXPECT_EQ(port.Receive(buffer, sizeof buffer), 245) << "the next datagram still arrives";
}

TEST(UdpPort, DiscardQueuedDropsOnlyWhatIsWaitingUpToItsLimit) {
  const std::string address = LoopbackAddress(4, 6);
  CPeer peer(address, kTestPort);
  CUdpPort port;
  ASSERT_TRUE(port.Open(kTestPort, NetworkAddress(address)));
  const std::uint8_t byte = 0x55;
  port.Send(&byte, 1);
  peer.Receive();
  for (int i = 0; i < 5; ++i) peer.ReplyToLast({static_cast<std::uint8_t>(i)});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(port.DiscardQueued(3), 3u);
  EXPECT_EQ(port.DiscardQueued(10), 2u);
  EXPECT_EQ(port.DiscardQueued(10), 0u) << "never waits for more";
  peer.ReplyToLast({0x77});
  std::uint8_t buffer[16];
  ASSERT_EQ(port.Receive(buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 0x77);
}

TEST(UdpPort, ClosedPortReceivesNothingAndClosesTwice) {
  CUdpPort port;
  std::uint8_t buffer[16];
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Receive(buffer, sizeof buffer), 0);
  EXPECT_EQ(port.Send(buffer, 1), -1);
  ASSERT_TRUE(port.Open(kTestPort, NetworkAddress(LoopbackAddress(4, 5))));
  port.Close();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Handle(), -1);
}

TEST(Alert, InstalledHandlerReceivesTextAndTitle) {
  std::string seen;
  SetAlertHandler([&](const std::string& text, const std::string& title) { seen = title + "|" + text; });
  ShowAlert("Socket creation failed!", "Socket Error");
  SetAlertHandler({});
  EXPECT_EQ(seen, "Socket Error|Socket creation failed!");
}

}  // namespace
}  // namespace flashgate
