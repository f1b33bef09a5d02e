// How the records of a firmware file are packed into program requests: up to 11 records a
// frame, in file order, never past the 1,000-byte build and frame buffers, and a record that
// sets the address bases (every record but data) never after data in the same frame. A frame
// the device receives twice then writes the same bytes to the same addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/hex_image_file.h"

namespace flashgate {

inline constexpr int kMaxRecordsPerFrame = 11;
inline constexpr std::size_t kProgramBufferSize = 1000;

// Writes CMD_PROGRAM and the next records from the file's read position into data (at least
// kProgramBufferSize bytes) and moves past them. Returns the data length; 1 when no record is
// left (or the next one could never fit).
std::size_t FillProgramFrame(CHexImageFile& file, std::span<std::uint8_t> data);

}  // namespace flashgate
