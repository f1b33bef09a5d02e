// SPDX-License-Identifier: Apache-2.0
// --trace: one line on stderr for every datagram sent to or accepted from a device: the time
// since the run began, the direction, the device's address and port, what the frame holds
// (the request or reply, its data length, and for verify the range and CRC), and its bytes in
// hex, cut after 64 with the total.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "capture/wire_capture.h"
#include "protocol/loader_link.h"
#include "run/device_targets.h"

namespace flashgate::cli {

std::string TraceLine(double milliseconds, bool sent, const std::string& device, std::uint16_t port,
                      std::span<const std::uint8_t> datagram);

class CFrameTrace {
 public:
  explicit CFrameTrace(std::string device) : m_device(std::move(device)) {}
  void operator()(bool sent, std::uint16_t port, std::span<const std::uint8_t> datagram, std::uint16_t localPort = 0) const;
  // What the link decided on its own, as a trace line of its own.
  void Event(const std::string& text) const;

 private:
  std::string m_device;
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Hands the link's own decisions (the loader's port, the quiet spell) to stderr: as trace
// lines with --trace, as "flashgate: DEVICE: ..." with --verbose, and to nobody otherwise;
// with a capture, every datagram of the link into it too.
void WatchLink(CLoaderLink& link, const CTarget& target, bool trace, bool verbose,
               std::shared_ptr<CWireCapture> capture = {});

}  // namespace flashgate::cli
