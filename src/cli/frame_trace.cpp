// SPDX-License-Identifier: Apache-2.0
#include "cli/frame_trace.h"

#include <cstdio>

#include <fmt/format.h>

#include "cli/stderr_writer.h"
#include "protocol/wire_protocol.h"

namespace flashgate::cli {
namespace {

// Turns a link's datagrams and its own decisions into text lines for stderr. WatchLink installs
// the callbacks; a traced datagram then goes through CFrameTrace, which stamps it with the time
// since m_start, to TraceLine, which joins the summary from Describe and the bytes in hex. Each
// line reaches CStderrWriter as one finished string.
constexpr std::size_t kShownBytes = 64;

// A reboot request is told by its text, not by a code: code 6 on the wire is any other frame.
const char* CodeName(std::uint8_t code) { return code == CMD_REBOOT ? nullptr : CommandName(code); }

// Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned before its
// shift, because as an int a value of 0x80 or more would reach the sign bit. The caller makes sure
// that at + 3 is inside the span.
std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::string Describe(bool sent, std::span<const std::uint8_t> datagram) {
  CBasicFrameDecoder<1024> decoder;
  decoder.DecodeBytes(datagram.data(), datagram.size());
  if (!decoder.FrameReady()) return "no valid frame";
  const auto data = decoder.Data();
  // Tested before the code lookup, since this request carries text where other frames carry a
  // code.
  if (sent && data.size() == 6 && data[0] == 'R') return "reboot request";
  const char* name = CodeName(data[0]);
  std::string text = name != nullptr ? fmt::format("{} {}", name, sent ? "request" : "reply")
                                     : fmt::format("frame of code {}", data[0]);
  text += fmt::format(", {} data byte{}", data.size(), data.size() == 1 ? "" : "s");
  // A verify request is the code, four bytes of start, four of length and two of CRC: 1 + 4 + 4 +
  // 2 = 11. Another size gets only its name and byte count, so no read passes the end.
  if (data[0] == CMD_VERIFY && sent && data.size() == 11) {
    text += fmt::format(", start 0x{:08X}, length {}, CRC 0x{:04X}", Le32(data, 1), Le32(data, 5), data[9] | data[10] << 8);
  } else if (data[0] == CMD_VERIFY && !sent && data.size() >= 3) {
    text += fmt::format(", CRC 0x{:04X}", data[1] | data[2] << 8);
  }
  return text;
}

}  // namespace

std::string TraceLine(double milliseconds, bool sent, const std::string& device, std::uint16_t port,
                      std::span<const std::uint8_t> datagram) {
  std::string bytes;
  // Only the hex is cut: a datagram of 100 bytes shows 64 and then "... (100 bytes)", while
  // Describe still decodes all of it.
  for (std::size_t i = 0; i < datagram.size() && i < kShownBytes; ++i) bytes += fmt::format(" {:02X}", datagram[i]);
  if (datagram.size() > kShownBytes) bytes += fmt::format(" ... ({} bytes)", datagram.size());
  return fmt::format("trace {:10.3f} ms {} {}:{} {}:{}", milliseconds, sent ? "->" : "<-", device, port,
                     Describe(sent, datagram), bytes);
}

void CFrameTrace::operator()(bool sent, std::uint16_t port, std::span<const std::uint8_t> datagram, std::uint16_t) const {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
  // Called on the engine's worker with its lock held: queued, never written here, so a stderr
  // that nobody reads cannot stop the run. One piece a line: lines never interleave mid-line.
  CStderrWriter::Instance().Write(TraceLine(ms, sent, m_device, port, datagram) + "\n");
}

void CFrameTrace::Event(const std::string& text) const {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
  CStderrWriter::Instance().Write(fmt::format("trace {:10.3f} ms -- {} {}\n", ms, m_device, text));
}

void WatchLink(CLoaderLink& link, const CTarget& target, bool trace, bool verbose, std::shared_ptr<CWireCapture> capture) {
  const std::string& device = target.text;
  const CFrameTrace frames(device);
  TraceFunction datagrams = trace ? TraceFunction(frames) : TraceFunction();
  // The link takes one datagram callback, so the capture wraps the trace function, which is empty
  // without --trace.
  if (capture) datagrams = CaptureTrace(std::move(capture), target.address, std::move(datagrams));
  if (datagrams) link.SetTrace(std::move(datagrams));
  if (trace) {
    // Captured by value, as the callback outlives this call; the copy keeps the same m_start, so
    // event and datagram times compare.
    link.SetEventTrace([frames](const std::string& text) { frames.Event(text); });
  } else if (verbose) {
    link.SetEventTrace([device](const std::string& text) {
      CStderrWriter::Instance().Write("flashgate: " + device + ": " + text + "\n");
    });
  }
}

}  // namespace flashgate::cli
