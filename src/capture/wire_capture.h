// SPDX-License-Identifier: Apache-2.0
// Every datagram of a run as it crossed the wire, both ways, into one capture file for all the
// run's devices: each becomes an IPv4 packet with the UDP header it travelled under (the
// device's address and port, this computer's address and the link's port), at the time it was
// sent or taken in, so Wireshark shows the run as a capture on the line would. Links record
// from their workers at once: one lock orders the packets.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/pcap_file.h"
#include "protocol/loader_link.h"

namespace flashgate {

struct CCaptureEnds {
  std::uint32_t device = 0;  // network order
  std::uint16_t devicePort = 0;
  std::uint32_t local = 0;   // network order
  std::uint16_t localPort = 0;
};

// An IPv4 packet (header checksum made; UDP checksum 0, as IPv4 allows) from one end to the
// other with payload; id numbers the packet, as a sender's IP layer does.
std::vector<std::uint8_t> Ipv4UdpPacket(std::uint32_t from, std::uint16_t fromPort, std::uint32_t to,
                                        std::uint16_t toPort, std::uint16_t id, std::span<const std::uint8_t> payload);

class CWireCapture {
 public:
  explicit CWireCapture(std::unique_ptr<platform::CPcapFile> file) : m_file(std::move(file)) {}
  // sent: from this computer to the device; else from the device. At the time of the call.
  void Record(bool sent, const CCaptureEnds& ends, std::span<const std::uint8_t> datagram);
  // Written whole and put at its path; false with why.
  bool Commit(std::string& error);
  const std::string& Path() const { return m_file->Path(); }
  std::uint64_t Packets() const;

 private:
  mutable std::mutex m_lock;
  std::unique_ptr<platform::CPcapFile> m_file;
  std::uint16_t m_nextId = 1;
  std::uint64_t m_packets = 0;
  bool m_committed = false;
};

// The trace that records a link's datagrams towards device (network order) in capture, and
// hands each on to also where there is one. It keeps the capture as long as the link keeps it.
TraceFunction CaptureTrace(std::shared_ptr<CWireCapture> capture, std::uint32_t device, TraceFunction also = {});

}  // namespace flashgate
