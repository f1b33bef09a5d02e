// SPDX-License-Identifier: Apache-2.0
// Frame codec of the loader protocol: SOH, DLE-stuffed body (data + CRC-16 low byte first), EOT.
// Crc16 is CRC-16/XMODEM; the decoder keeps its whole state in one object so several links can
// run side by side in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/crc16.h"

namespace flashgate {

inline constexpr std::uint8_t SOH = 0x01;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t DLE = 0x10;

// A loader command's code as a type of its own: what the engine's seam takes and tells (a
// request to build, a reply or a time-out notified), never a message number or a count passed
// by mistake. It is the byte the wire carries (the reboot request's 6 is the engine's own), and
// reads as that byte wherever bytes are compared; a byte becomes a code only when named so.
struct CCommandCode {
  std::uint8_t value = 0;
  constexpr CCommandCode() = default;
  constexpr explicit CCommandCode(std::uint8_t code) : value(code) {}
  constexpr operator std::uint8_t() const { return value; }
};

inline constexpr CCommandCode CMD_INFO{1};
inline constexpr CCommandCode CMD_ERASE{2};
inline constexpr CCommandCode CMD_PROGRAM{3};
inline constexpr CCommandCode CMD_VERIFY{4};
inline constexpr CCommandCode CMD_RUN{5};
inline constexpr CCommandCode CMD_REBOOT{6};  // engine's own code; the wire carries "Reboot"

// "info", "erase", "program", "verify", "run", "reboot"; nullptr for any other code.
inline const char* CommandName(std::uint8_t command) {
  switch (command) {
    case CMD_INFO: return "info";
    case CMD_ERASE: return "erase";
    case CMD_PROGRAM: return "program";
    case CMD_VERIFY: return "verify";
    case CMD_RUN: return "run";
    case CMD_REBOOT: return "reboot";
    default: return nullptr;
  }
}

inline constexpr std::uint16_t APP_PORT = 6231;
inline constexpr std::uint16_t LOADER_PORT = 6232;


inline constexpr bool NeedsStuffing(std::uint8_t byte) { return byte == SOH || byte == EOT || byte == DLE; }

// How many of count bytes go on the wire behind a DLE.
std::size_t StuffingCount(const std::uint8_t* bytes, std::size_t count);

// Worst-case encoded size of count data bytes: every byte and both CRC bytes stuffed, plus SOH/EOT.
inline constexpr std::size_t MaxEncodedSize(std::size_t count) { return 2 * (count + 2) + 2; }

// An output this much larger than MaxEncodedSize is written sixteen or eight bytes at a time.
inline constexpr std::size_t kEncodeSlack = 8;

// Writes SOH, the stuffed data and CRC, and EOT into out. Returns the frame length, or 0 when the
// frame would not fit in out (nothing is written past out's end).
std::size_t EncodeFrame(const std::uint8_t* data, std::size_t count, std::span<std::uint8_t> out);

// Receive side of the codec. Feed datagrams with DecodeBytes; once FrameReady() is set the
// frame's data is Data() until the owner calls TakeFrame(); bytes handed in meanwhile are not
// looked at. The receive length is not reset at a datagram's end, so a frame may arrive split
// over several datagrams; it is reset by an unstuffed SOH and when the buffer is nearly full.
template <std::size_t BufferSize>
class CBasicFrameDecoder {
 public:
  static constexpr std::size_t kBufferSize = BufferSize;
  static constexpr std::size_t kResetLength = BufferSize - 3;

  void DecodeBytes(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !m_frameReady; ++i) {
      if (m_rxLength >= kResetLength) m_rxLength = 0;
      const std::uint8_t byte = bytes[i];
      if (m_stuffing) {
        Store(byte);
      } else if (byte == SOH) {
        m_rxLength = 0;
      } else if (byte == EOT) {
        EndOfFrame();
      } else if (byte == DLE) {
        m_stuffing = true;
      } else {
        Store(byte);
      }
    }
  }
  bool FrameReady() const { return m_frameReady; }
  // Data of the ready frame (command code and payload, CRC excluded).
  std::span<const std::uint8_t> Data() const { return {m_rxFrame, m_rxLength - 2}; }
  void TakeFrame() { m_frameReady = false; }

 private:
  void Store(std::uint8_t byte) {
    m_rxFrame[m_rxLength++] = byte;
    m_stuffing = false;
  }
  void EndOfFrame() {
    if (m_rxLength <= 2) return;  // a code and the CRC is the shortest frame
    const std::uint16_t received =
        static_cast<std::uint16_t>(m_rxFrame[m_rxLength - 2] | (m_rxFrame[m_rxLength - 1] << 8));
    if (received == Crc16(m_rxFrame, static_cast<std::uint32_t>(m_rxLength - 2))) m_frameReady = true;
  }

  std::uint8_t m_rxFrame[BufferSize] = {};
  std::size_t m_rxLength = 0;
  bool m_frameReady = false;
  bool m_stuffing = false;
};

// The tool's reply decoder: 256 bytes, so an accepted frame holds at most 252 body bytes.
using CFrameDecoder = CBasicFrameDecoder<256>;

}  // namespace flashgate
