// SPDX-License-Identifier: Apache-2.0
// Test: not on Windows (binds loopback ports, which Wine widens to every address)
#include "transport/udp_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace flashgate {
namespace {

using test::LoopbackAddress;
using test::NetworkAddress;

// Exercises CUdpPort over real loopback sockets, with CPeer playing the device and SendFrom
// playing any other sender. The fixture's Connect opens the port and sends one byte, which gives
// the port a local port number and tells the peer where to reply. The tests then check what is
// delivered, dropped or timed out, and which source port is reported. Peer replies and SendFrom
// both depend on that first byte having gone out.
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
    // One second at most per read, so a datagram that never comes fails its test instead of
    // hanging it.
    timeval timeout{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~CPeer() { ::close(m_fd); }
  // Keeps the sender in m_last for ReplyToLast, which therefore needs a Receive that succeeded
  // first. A timeout or an error gives an empty vector.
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

// Asks the system through the native socket, so the tests do not lean on CUdpPort's own LocalPort.
// It gives 0 until the port has sent something.
std::uint16_t LocalPort(const CUdpPort& port) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(static_cast<int>(port.Socket().Native()), reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// A port towards a peer standing in for the device; one datagram has gone out, so the peer
// knows where to reply and the port accepts replies from it.
class UdpPortTest : public testing::Test {
 protected:
  // Each test passes a host number of its own, so no two peers compete for kTestPort on one
  // address. Host 4 is left for the sender that is not the device.
  void Connect(int host) {
    m_address = LoopbackAddress(4, host);
    m_peer = std::make_unique<CPeer>(m_address, kTestPort);
    ASSERT_TRUE(m_port.Open(NetworkAddress(m_address)));
    const std::uint8_t byte = 0x55;
    m_port.Send(kTestPort, &byte, 1);
    // Takes the opening byte off the peer's queue, so the next peer read returns what the test
    // itself sent.
    m_peer->Receive();
  }
  std::uint16_t Receive() { return m_port.Receive(m_buffer, sizeof m_buffer, m_from); }

  std::string m_address;
  std::unique_ptr<CPeer> m_peer;
  CUdpPort m_port;
  // The size sets the oversize limit the tests use: 245 bytes fit, 246 do not.
  std::uint8_t m_buffer[245] = {};
  std::uint16_t m_from = 0;
};

TEST_F(UdpPortTest, SendsOneDatagramAndReceivesTheReplyWithItsPort) {
  Connect(1);
  const std::vector<std::uint8_t> request = {0x01, 0x02, 0x42, 0x20, 0x04};
  m_port.Send(kTestPort, request.data(), request.size());
  EXPECT_EQ(m_peer->Receive(), request);
  m_peer->ReplyToLast({0xAB, 0xCD});
  ASSERT_EQ(Receive(), 2);
  EXPECT_EQ(m_buffer[0], 0xAB);
  EXPECT_EQ(m_from, kTestPort);
}

TEST_F(UdpPortTest, ReceiveTimesOutAfterAboutTenMilliseconds) {
  Connect(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The nominal wait is 10 ms; 8 leaves room for timer rounding, and 500 for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(8));
  EXPECT_LT(waited, std::chrono::milliseconds(500));
}

TEST_F(UdpPortTest, DropsDatagramsFromElsewhereAndOversizeOnes) {
  Connect(3);
  // The same bytes the first test sends as a request, so only the source address can be the reason
  // for the drop.
  SendFrom(LoopbackAddress(4, 4), LocalPort(m_port), {0x01, 0x02, 0x42, 0x20, 0x04});
  EXPECT_EQ(Receive(), 0) << "another host's valid frame is dropped";

  m_peer->ReplyToLast(std::vector<std::uint8_t>(246, 0x33));
  // The oversize datagram is used up by this read, which is why the next one is free to deliver
  // the 245-byte reply.
  EXPECT_EQ(Receive(), 0) << "an oversize datagram is not delivered in part";

  m_peer->ReplyToLast(std::vector<std::uint8_t>(245, 0x33));
  EXPECT_EQ(Receive(), 245) << "the next datagram still arrives";
}

// Which of the device's ports to trust is the link's decision: the port says where each came from.
TEST_F(UdpPortTest, AnyPortOfTheDeviceIsDeliveredWithItsPort) {
  Connect(7);
  // Same address as the peer but another port: the peer already holds kTestPort there, so the
  // system cannot hand it out again.
  SendFrom(m_address, LocalPort(m_port), {0x01});
  ASSERT_EQ(Receive(), 1);
  EXPECT_NE(m_from, kTestPort);
  EXPECT_NE(m_from, 0);
  m_peer->ReplyToLast({0x02});
  ASSERT_EQ(Receive(), 1);
  EXPECT_EQ(m_from, kTestPort);
}

TEST_F(UdpPortTest, TryReceiveReadsWhatIsQueuedAndNeverWaits) {
  Connect(6);
  for (int i = 0; i < 3; ++i) m_peer->ReplyToLast({static_cast<std::uint8_t>(i)});
  SendFrom(LoopbackAddress(4, 4), LocalPort(m_port), {0x55});
  // TryReceive does not wait, so all four datagrams need time to reach the queue first.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::optional<std::uint16_t>> got;
  // Five reads for four datagrams: the last one shows that an empty queue gives nullopt, while a
  // dropped datagram gives 0.
  for (int i = 0; i < 5; ++i) got.push_back(m_port.TryReceive(m_buffer, sizeof m_buffer, m_from));
  const std::vector<std::optional<std::uint16_t>> expected = {1, 1, 1, 0, std::nullopt};
  EXPECT_EQ(got, expected) << "three from the device, one dropped from elsewhere, then nothing";
}

TEST(UdpPort, ClosedPortReceivesNothingAndClosesTwice) {
  CUdpPort port;
  std::uint8_t buffer[16];
  std::uint16_t from = 0;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Receive(buffer, sizeof buffer, from), 0);
  EXPECT_EQ(port.Send(kTestPort, buffer, 1), -1);
  ASSERT_TRUE(port.Open(NetworkAddress(LoopbackAddress(4, 5))));
  port.Close();
  // Closing again must do no harm, since the destructor calls Close once more.
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Socket().IsOpen());
}

}  // namespace
}  // namespace flashgate
