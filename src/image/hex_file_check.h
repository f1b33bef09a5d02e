// SPDX-License-Identifier: Apache-2.0
// Reads the text of an Intel HEX file and checks every line before anything is sent: blank lines
// are skipped, every other line must be a well-formed record, and the file must end with its
// end-of-file record (one without it may have been cut short on its way). The result holds the
// decoded records in file order, exactly as they go to the device (checksum included).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/large_block.h"
#include "image/verify_range.h"

namespace flashgate {

struct CHexSummary {
  std::uint32_t records = 0;
  std::uint32_t dataRecords = 0;
  std::uint64_t dataBytes = 0;
  std::uint64_t windowBytes = 0;     // data inside the verified program-flash window
  std::uint64_t bootFlashBytes = 0;  // data in the 12 KiB of boot flash at 0x9FC00000: sent, not verified
  std::uint64_t outsideBytes = 0;    // data neither in the window nor in boot flash: sent, not verified

  // Sent to the device, but beyond what its CRC can check.
  std::uint64_t UnverifiableBytes() const { return bootFlashBytes + outsideBytes; }
};

struct CHexRecords {
  std::vector<std::uint8_t, CLoadAllocator<std::uint8_t>> bytes;  // decoded records back to back
  std::vector<std::uint32_t, CLoadAllocator<std::uint32_t>> offsets;  // start of each record in bytes; one extra at the end
  CHexSummary summary;
  // The verified range and its CRC, where the check could take them as it went (records that
  // ran upward in the window); else the image gives them.
  std::optional<CVerifyRange> window;
  // For each blank line, how many records came before it (few files have any).
  std::vector<std::uint32_t> blankLines;

  std::size_t Count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  // The file's line that held record index (from 0): its place plus the blank lines before it.
  std::uint32_t LineOf(std::size_t index) const;
};

// Applies the reader's text mode to raw file bytes (CR LF becomes LF, a lone CR stays, Ctrl-Z
// ends the file), then checks and decodes. On failure returns false with one message naming the
// line and the fault, e.g. "line 17: checksum mismatch (expected 0x3C, found 0x00)".
//
// The text is read once, front to back: consumed, where given, is told every kConsumedStep bytes
// (a huge page) how far the check has come, and nothing before that is looked at again, so a
// caller can give the memory of the text behind it back while the records take its place.
inline constexpr std::size_t kConsumedStep = 2 * 1024 * 1024;
using ConsumedFunction = std::function<void(const char* checkedUpTo)>;
bool CheckHexText(std::string_view fileBytes, CHexRecords& out, std::string& error,
                  const ConsumedFunction& consumed = {});

// As CheckHexText, for a text read in pieces of about kPieceBytes, so that it never takes
// memory whole: start holds what was read already, textBytes the most the whole text can hold
// (the file's size), and read gives the next bytes into a buffer (got 0 at the end; false with
// error when the file cannot be read). 64 KiB: a piece is still in the processor's cache when
// the check decodes it (a megabyte was not: the same 14 MB text took a third longer).
inline constexpr std::size_t kPieceBytes = 64 * 1024;
using ReadFunction = std::function<bool(char* into, std::size_t capacity, std::size_t& got, std::string& error)>;
bool CheckHexPieces(std::string_view start, std::size_t textBytes, const ReadFunction& read, CHexRecords& out,
                    std::string& error);

}  // namespace flashgate
