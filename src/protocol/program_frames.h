// SPDX-License-Identifier: Apache-2.0
// How the records of a firmware file are packed into program requests: up to 11 records a
// frame, in file order, never past the 1,000-byte build and frame buffers, and a record that
// sets the address bases (every record but data) never after data in the same frame. A frame
// the device receives twice then writes the same bytes to the same addresses.
//
// For a file with data the device's CRC cannot check (boot flash, anything outside the
// program-flash window), every frame that begins with data first repeats the address record in
// force (within the 11). A frame that is lost or skipped can then only leave its own bytes
// missing: it can never make later frames land at the wrong base, where no CRC would see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/hex_record_cursor.h"

namespace flashgate {

inline constexpr int kMaxRecordsPerFrame = 11;
inline constexpr std::size_t kProgramBufferSize = 1000;

enum class EBaseRecords { AsInFile, CarriedByEveryFrame };

struct CProgramFrame {
  std::size_t length = 1;     // data length, CMD_PROGRAM included; 1 when no record is left
  bool unverifiable = false;  // holds data bytes outside the program-flash window
};

// Writes CMD_PROGRAM and the next records from the cursor into data (at least
// kProgramBufferSize bytes) and moves past them.
CProgramFrame FillProgramFrame(CHexRecordCursor& records, std::span<std::uint8_t> data,
                               EBaseRecords bases = EBaseRecords::AsInFile);

// What a file needs: its own records where the CRC sees every data byte, a base in every frame
// otherwise.
EBaseRecords BaseRecordsFor(const CHexSummary& summary);

}  // namespace flashgate
