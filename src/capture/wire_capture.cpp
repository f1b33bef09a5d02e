// SPDX-License-Identifier: Apache-2.0
#include "capture/wire_capture.h"

#include <chrono>
#include <cstring>

#include "platform/udp_socket.h"

namespace flashgate {
namespace {

// Without options; it must agree with the five words of four bytes that packet[0] declares.
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kUdpHeader = 8;
constexpr std::uint8_t kUdp = 17;
constexpr std::uint8_t kTimeToLive = 64;

// High byte first, as the headers want it: port 6232 (0x1858) goes in as 0x18, 0x58. The packet
// must already reach past at + 1.
void Put16(std::vector<std::uint8_t>& packet, std::size_t at, std::uint16_t value) {
  packet[at] = static_cast<std::uint8_t>(value >> 8);
  packet[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Addresses come in network order: their bytes go as they are.
void PutAddress(std::vector<std::uint8_t>& packet, std::size_t at, std::uint32_t address) {
  std::memcpy(&packet[at], &address, sizeof address);
}

std::uint16_t HeaderChecksum(const std::uint8_t* header) {
  std::uint32_t sum = 0;
  // Ten 16-bit words cannot overflow 32 bits. The carries are folded in a loop because folding can
  // carry again: 0x2FFFE becomes 0x10000, then 0x0001.
  for (std::size_t i = 0; i < kIpHeader; i += 2) sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::vector<std::uint8_t> Ipv4UdpPacket(std::uint32_t from, std::uint16_t fromPort, std::uint32_t to,
                                        std::uint16_t toPort, std::uint16_t id, std::span<const std::uint8_t> payload) {
  // Starts all zero, and the fields not written below, the UDP checksum among them, stay so.
  std::vector<std::uint8_t> packet(kIpHeader + kUdpHeader + payload.size());
  packet[0] = 0x45;  // version 4, a header of five words
  Put16(packet, 2, static_cast<std::uint16_t>(packet.size()));
  Put16(packet, 4, id);
  Put16(packet, 6, 0x4000);  // don't fragment: a datagram is one frame
  packet[8] = kTimeToLive;
  packet[9] = kUdp;
  PutAddress(packet, 12, from);
  PutAddress(packet, 16, to);
  // After every other field of the IP header, and with its own two bytes still zero, since it sums
  // them all.
  Put16(packet, 10, HeaderChecksum(packet.data()));
  Put16(packet, kIpHeader, fromPort);
  Put16(packet, kIpHeader + 2, toPort);
  // The UDP length counts its own header: 5 bytes of payload give 13.
  Put16(packet, kIpHeader + 4, static_cast<std::uint16_t>(kUdpHeader + payload.size()));
  std::copy(payload.begin(), payload.end(), packet.begin() + kIpHeader + kUdpHeader);
  return packet;
}

void CWireCapture::Record(bool sent, const CCaptureEnds& ends, std::span<const std::uint8_t> datagram) {
  // Taken before the lock, so waiting for another link's packet does not shift the time.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::lock_guard guard(m_lock);
  // A datagram that comes after the commit is neither written nor counted.
  if (m_committed) return;
  const std::vector<std::uint8_t> packet =
      sent ? Ipv4UdpPacket(ends.local, ends.localPort, ends.device, ends.devicePort, m_nextId++, datagram)
           : Ipv4UdpPacket(ends.device, ends.devicePort, ends.local, ends.localPort, m_nextId++, datagram);
  m_file->Write(now.count(), packet);
  ++m_packets;
}

bool CWireCapture::Commit(std::string& error) {
  std::lock_guard guard(m_lock);
  // Set even if the file's commit then fails: nothing is recorded after the attempt.
  m_committed = true;
  return m_file->Commit(error);
}

std::uint64_t CWireCapture::Packets() const {
  std::lock_guard guard(m_lock);
  return m_packets;
}

TraceFunction CaptureTrace(std::shared_ptr<CWireCapture> capture, std::uint32_t device, TraceFunction also) {
  // The address this computer sends from, once: the link's socket is bound to any address.
  const CCaptureEnds base{device, 0, platform::SourceAddressTowards(device), 0};
  return [capture = std::move(capture), base, also = std::move(also)](
             bool sent, std::uint16_t port, std::span<const std::uint8_t> datagram, std::uint16_t localPort) {
    if (also) also(sent, port, datagram, localPort);
    // A copy for each call, so calls share no ports; also has already run, outside the capture's
    // lock.
    CCaptureEnds ends = base;
    ends.devicePort = port;
    ends.localPort = localPort;
    capture->Record(sent, ends, datagram);
  };
}

}  // namespace flashgate
