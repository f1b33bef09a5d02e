#include "protocol/program_frames.h"

#include <algorithm>

#include "protocol/wire_protocol.h"

namespace flashgate {
namespace {

std::size_t StuffedSize(std::span<const std::uint8_t> bytes) {
  return bytes.size() + static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), NeedsStuffing));
}

}  // namespace

std::size_t FillProgramFrame(CHexImageFile& file, std::span<std::uint8_t> data) {
  data[0] = CMD_PROGRAM;
  std::size_t length = 1;
  // SOH, EOT and a fully stuffed CRC around the code byte, which is never stuffed.
  std::size_t frameSize = 1 + 2 + 4;
  bool holdsData = false;
  for (int i = 0; i < kMaxRecordsPerFrame; ++i) {
    const auto record = file.PeekRecord();
    if (record.empty()) break;
    // After data in the same frame, a re-sent copy would write that data at the new bases.
    if (record[3] != HEX_DATA && holdsData) break;
    const std::size_t stuffed = StuffedSize(record);
    // A record that does not fit goes first in the next frame; nothing is written past a buffer.
    if (length + record.size() > kProgramBufferSize || frameSize + stuffed > kProgramBufferSize) break;
    std::copy(record.begin(), record.end(), data.begin() + static_cast<std::ptrdiff_t>(length));
    length += record.size();
    frameSize += stuffed;
    holdsData = holdsData || record[3] == HEX_DATA;
    file.SkipRecord();
  }
  return length;
}

}  // namespace flashgate
