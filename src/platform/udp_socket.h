// SPDX-License-Identifier: Apache-2.0
// A UDP/IPv4 datagram socket, the one piece of networking the tool and the simulator need:
// send to an address and port, read what is queued without waiting, and be waited on (see
// socket_waiter.h). POSIX sockets on Linux; Windows Sockets 2.2 on Windows, started once per
// process, with ICMP port-unreachable reports turned off: a device whose boot loader is not up
// yet answers a request with one, and Windows would fail the next read with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flashgate::platform {

struct CEndpoint {
  std::uint32_t address = 0;  // network order
  std::uint16_t port = 0;     // host order
  bool operator==(const CEndpoint&) const = default;
};

// A dotted IPv4 address as the system reads it (four decimal parts of 0-255), in network
// order; empty for anything else.
std::optional<std::uint32_t> ParseIpv4(const std::string& dotted);

// Bind's words where another socket holds the address and port, on every system.
inline constexpr const char* kAddressInUseText = "in use";

class CUdpSocket {
 public:
  CUdpSocket() = default;
  ~CUdpSocket();
  CUdpSocket(CUdpSocket&& other) noexcept;
  CUdpSocket& operator=(CUdpSocket&& other) noexcept;
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // An unbound socket: the system picks the local port at the first send. False with error.
  bool Open(std::string& error);
  // A socket bound to local (the simulator's ports). False with error.
  // False with the system's words, or kAddressInUseText where another socket holds local.
  bool Bind(const CEndpoint& local, std::string& error);
  // The bytes sent, or -1 with the system's code in errorCode.
  long SendTo(const CEndpoint& to, const std::uint8_t* bytes, std::size_t count, int& errorCode);
  // Never waits. Empty when nothing is queued; else the datagram's length, which is more than
  // capacity for a datagram that did not fit (it is dropped whole).
  std::optional<std::size_t> TryReceive(std::uint8_t* buffer, std::size_t capacity, CEndpoint& from);
  struct CDatagram {
    std::size_t length = 0;  // more than capacity: it did not fit, and was dropped
    CEndpoint from;
  };
  // Never waits: up to count queued datagrams, datagram i into the capacity bytes at
  // buffers + i * capacity (one system call where the system has one for it).
  std::size_t TryReceiveMany(std::uint8_t* buffers, std::size_t capacity, CDatagram* received, std::size_t count);
  // The local port replies come back to; 0 until the first send.
  std::uint16_t LocalPort() const;
  void Close();
  bool IsOpen() const;
  // The system's handle, for the waiter.
  std::intptr_t Native() const { return m_handle; }
  // Windows: the ICMP port-unreachable reports that would fail a read are off. Always true on
  // POSIX, where they never fail an unconnected socket's read.
  bool UnreachableReportsOff() const { return m_unreachableReportsOff; }

 private:
  std::intptr_t m_handle = -1;
  bool m_unreachableReportsOff = false;
};

// A send the system refused (no route, a firewall, an address it will not send to), as
// opposed to one that a full queue or an interrupted call lost: that is a datagram lost, as on
// any link, and is sent again in time.
bool IsSendRefusal(int errorCode);
// The directed broadcast addresses of this computer's interfaces (network order): a datagram to
// one reaches every host of that network, so none names one device. Empty where the system
// does not say.
std::vector<std::uint32_t> LocalBroadcastAddresses();
// The local address this computer sends from towards address (both in network order), as its
// routes choose it; 0 where the system cannot say. Nothing is sent.
std::uint32_t SourceAddressTowards(std::uint32_t address);
// Waits up to timeout for a datagram; true when one may be read.
bool WaitReadable(const CUdpSocket& socket, std::chrono::milliseconds timeout);

}  // namespace flashgate::platform
