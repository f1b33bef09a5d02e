// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary file contents through load, the packing of records into program
// frames, and the image builder. Traps where a frame breaks its rules or the verified range
// leaves the program-flash window.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/hex_image_file.h"
#include "image/hex_record_cursor.h"
#include "protocol/program_frames.h"

namespace {

void CheckFrames(const flashgate::CHexImageFile& file) {
  flashgate::CHexRecordCursor cursor(file);
  cursor.Rewind();
  std::uint8_t data[flashgate::kProgramBufferSize];
  const auto bases = flashgate::BaseRecordsFor(file.Summary());
  for (std::size_t length = 0; (length = flashgate::FillProgramFrame(cursor, data, bases).length) > 1;) {
    bool seenData = false;
    int records = 0;
    for (std::size_t at = 1; at < length; at += 5u + data[at], ++records) {
      if (at + 5u + data[at] > length) __builtin_trap();  // a record cut by the frame's end
      const bool isData = data[at + 3] == flashgate::HEX_DATA;
      if (!isData && seenData) __builtin_trap();  // a base change after data: not idempotent
      seenData = seenData || isData;
    }
    if (records == 0 || records > flashgate::kMaxRecordsPerFrame) __builtin_trap();
    // Where the CRC cannot see every byte, no frame may rely on the bases of the one before.
    if (bases == flashgate::EBaseRecords::CarriedByEveryFrame && data[4] == flashgate::HEX_DATA) __builtin_trap();
  }
  if (cursor.LinesRead() != file.TotalLines()) __builtin_trap();  // every record, once
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  flashgate::CHexImageFile file;
  if (!file.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.hex")) return 0;
  CheckFrames(file);
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.BuildImage(start, length, crc);
  if (length == 0 || start < flashgate::kFlashBase || start + static_cast<std::uint64_t>(length) > flashgate::kFlashEnd) {
    __builtin_trap();
  }
  return 0;
}
