// SPDX-License-Identifier: Apache-2.0
// One unit's own bytes (a MAC, a serial number) over a firmware file that every unit shares. The
// file stays as it was loaded; the overlay holds the few records that change: each record that
// holds a field's placeholder, re-encoded with the field's bytes and its checksum made again,
// and records made for fields that no record holds, which go just before the end-of-file record.
// Its cursor packs the device's frames from the file with these applied, and its range, CRC and
// verify plan are those of the patched image, so the device's own CRC shows the values arrived.
//
// A field must lie in the program-flash window (the device can check it), either where the file
// holds no data or where every byte the file holds there is 0xFF (a placeholder the firmware
// reserved). Where a field lies beyond the file's data, the range grows to cover it, the gap
// counted as erased flash (0xFF).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/hex_image_file.h"
#include "image/verify_range.h"

namespace flashgate {

class CHexRecordCursor;

// A field's bytes at a device address (bit 31 is forced on, as for a record's address).
struct CUnitPatch {
  std::string name;
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

class CUnitOverlay {
 public:
  // The overlay of patches over file; empty with error (naming the field, and the file's line
  // where its data is in the way) where a patch cannot be written so.
  static std::shared_ptr<const CUnitOverlay> Build(const CHexImageFile& file, std::vector<CUnitPatch> patches,
                                                   std::string& error);
  // Where patches may go over file, without building anything: the same refusals as Build.
  static bool Check(const CHexImageFile& file, const std::vector<CUnitPatch>& patches, std::string& error);

  const CHexImageFile& File() const { return m_file; }
  const std::vector<CUnitPatch>& Patches() const { return m_patches; }
  // The patched image's range and CRC, as the device is asked for it.
  CVerifyRange Range() const { return m_range; }
  bool RangeGrew() const { return m_range.start != m_file.Range().start || m_range.length != m_file.Range().length; }
  // The verify plan over the patched image: the whole range, then with blocks each block.
  std::vector<CVerifyRange> Plan(bool blocks) const;
  // The patched image's byte at a device address in its range.
  std::uint8_t ByteAt(std::uint32_t address) const;
  // The CRC of what the device holds over a patch's bytes when the patch is there.
  static std::uint16_t PatchCrc(const CUnitPatch& patch);
  // The same when nothing was ever written there (erased flash).
  static std::uint16_t BlankCrc(std::size_t length);

  // For the cursor: the record that replaces file record index, or none.
  const std::vector<std::uint8_t>* Replacement(std::size_t index) const;
  // The records made for fields no record holds, and the file record they go before.
  const std::vector<std::vector<std::uint8_t>>& Added() const { return m_added; }
  std::size_t AddedBefore() const { return m_addedBefore; }
  // The file's summary with the made records counted in.
  const CHexSummary& Summary() const { return m_summary; }

 private:
  CUnitOverlay() = default;
  std::uint16_t CrcOver(std::uint32_t start, std::uint32_t length) const;

  CHexImageFile m_file;  // shares the loaded records and image
  std::vector<CUnitPatch> m_patches;  // in address order
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> m_replaced;  // by record index
  std::vector<std::vector<std::uint8_t>> m_added;
  std::size_t m_addedBefore = 0;
  CHexSummary m_summary;
  CVerifyRange m_range;
};

}  // namespace flashgate
