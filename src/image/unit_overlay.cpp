// SPDX-License-Identifier: Apache-2.0
#include "image/unit_overlay.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "checksum/crc16.h"
#include "image/hex_addressing.h"
#include "image/verify_plan.h"

namespace flashgate {
namespace {

constexpr std::size_t kMadeRecordBytes = 16;  // data bytes in each record made for a field

std::uint64_t EndOf(const CUnitPatch& patch) { return std::uint64_t{patch.address} + patch.bytes.size(); }

std::uint8_t Checksum(const std::vector<std::uint8_t>& record) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < record.size(); ++i) sum = static_cast<std::uint8_t>(sum + record[i]);
  return static_cast<std::uint8_t>(-sum);
}

std::vector<std::uint8_t> MakeRecord(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t count) {
  std::vector<std::uint8_t> record(5 + count);
  record[0] = static_cast<std::uint8_t>(count);
  record[1] = static_cast<std::uint8_t>(offset >> 8);
  record[2] = static_cast<std::uint8_t>(offset & 0xFF);
  record[3] = type;
  std::copy_n(data, count, record.begin() + 4);
  record.back() = Checksum(record);
  return record;
}

// Patches in address order, each in the window and none over another; false with why.
bool Normalise(std::vector<CUnitPatch>& patches, std::string& error) {
  for (CUnitPatch& patch : patches) {
    patch.address |= 0x80000000u;
    if (patch.bytes.empty() || patch.address < kFlashBase || EndOf(patch) > kFlashEnd) {
      error = fmt::format("field {} at 0x{:08X} ({} bytes) is not in program flash (0x{:08X} to 0x{:08X}): the device "
                          "could not check it",
                          patch.name, patch.address, patch.bytes.size(), kFlashBase, kFlashEnd - 1);
      return false;
    }
  }
  std::sort(patches.begin(), patches.end(), [](const CUnitPatch& a, const CUnitPatch& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < patches.size(); ++i) {
    if (patches[i].address < EndOf(patches[i - 1])) {
      error = fmt::format("fields {} and {} overlap at 0x{:08X}", patches[i - 1].name, patches[i].name, patches[i].address);
      return false;
    }
  }
  return true;
}

// The top of the address the file's own extended linear records use in the window: a file
// written for 0x1D000000 gets records for 0x1D..., one written for 0x9D000000 gets 0x9D....
std::uint32_t AddressForm(const CHexRecords& records) {
  for (std::size_t i = 0; i < records.Count(); ++i) {
    const std::uint8_t* record = records.bytes.data() + records.offsets[i];
    if (record[3] != HEX_EXTENDED_LINEAR) continue;
    const std::uint32_t base = std::uint32_t{record[4]} << 24 | std::uint32_t{record[5]} << 16;
    if ((base | 0x80000000u) >= kFlashBase && (base | 0x80000000u) < kFlashEnd) return base & 0xE0000000u;
  }
  return 0;
}

struct CWalk {
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> replaced;
  std::vector<std::vector<bool>> covered;  // per patch, per byte: a file record holds it
  std::uint64_t lowest = UINT64_MAX;       // the file's data in the window
  std::uint64_t highest = 0;
};

// Every data record against the patches: a record under a field must hold only 0xFF there, and
// is re-encoded with the field's bytes.
bool Walk(const CHexRecords& records, const std::vector<CUnitPatch>& patches, CWalk& walk, std::string& error) {
  walk.covered.resize(patches.size());
  for (std::size_t p = 0; p < patches.size(); ++p) walk.covered[p].assign(patches[p].bytes.size(), false);
  CHexAddressing addressing;
  for (std::size_t i = 0; i < records.Count(); ++i) {
    const std::uint8_t* record = records.bytes.data() + records.offsets[i];
    if (!addressing.Apply(record)) continue;
    const std::uint64_t start = addressing.DataAddress(record[1], record[2]);
    const std::uint64_t end = start + record[0];
    const CWindowSlice slice = ClipToWindow(static_cast<std::uint32_t>(start), record[0]);
    if (slice.count > 0) {
      walk.lowest = std::min<std::uint64_t>(walk.lowest, kFlashBase + slice.flashOffset);
      walk.highest = std::max<std::uint64_t>(walk.highest, kFlashBase + slice.flashOffset + slice.count);
    }
    auto first = std::upper_bound(patches.begin(), patches.end(), start,
                                  [](std::uint64_t address, const CUnitPatch& patch) { return address < EndOf(patch); });
    std::vector<std::uint8_t> patched;
    for (auto patch = first; patch != patches.end() && patch->address < end; ++patch) {
      const std::uint64_t from = std::max<std::uint64_t>(start, patch->address);
      const std::uint64_t to = std::min(end, EndOf(*patch));
      for (std::uint64_t at = from; at < to; ++at) {
        if (record[4 + (at - start)] != 0xFF) {
          error = fmt::format("field {} at 0x{:08X}: the file holds data there (line {}, 0x{:08X}); a field goes where "
                              "the file has none, or over bytes of 0xFF it leaves for it",
                              patch->name, patch->address, records.LineOf(i), static_cast<std::uint32_t>(at));
          return false;
        }
      }
      if (patched.empty()) patched.assign(record, record + 5 + record[0]);
      const std::size_t index = static_cast<std::size_t>(patch - patches.begin());
      for (std::uint64_t at = from; at < to; ++at) {
        patched[4 + (at - start)] = patch->bytes[at - patch->address];
        walk.covered[index][at - patch->address] = true;
      }
    }
    if (!patched.empty()) {
      patched.back() = Checksum(patched);
      walk.replaced.emplace_back(i, std::move(patched));
    }
  }
  return true;
}

// Records for the bytes of each patch that no file record holds: an extended linear address
// record wherever the upper half of the address changes, then at most 16 bytes a record.
std::vector<std::vector<std::uint8_t>> MakeRecords(const std::vector<CUnitPatch>& patches, const CWalk& walk,
                                                   std::uint32_t form) {
  std::vector<std::vector<std::uint8_t>> made;
  std::optional<std::uint16_t> upper;
  for (std::size_t p = 0; p < patches.size(); ++p) {
    const CUnitPatch& patch = patches[p];
    std::size_t i = 0;
    while (i < patch.bytes.size()) {
      if (walk.covered[p][i]) {
        ++i;
        continue;
      }
      const std::uint32_t address = (patch.address & 0x1FFFFFFFu) | form;
      const std::uint32_t at = address + static_cast<std::uint32_t>(i);
      const auto high = static_cast<std::uint16_t>(at >> 16);
      if (upper != high) {
        const std::uint8_t base[2] = {static_cast<std::uint8_t>(high >> 8), static_cast<std::uint8_t>(high & 0xFF)};
        made.push_back(MakeRecord(HEX_EXTENDED_LINEAR, 0, base, 2));
        upper = high;
      }
      std::size_t count = 0;
      const std::size_t room = 0x10000 - (at & 0xFFFF);  // a record never crosses its 64 KiB
      while (i + count < patch.bytes.size() && !walk.covered[p][i + count] && count < kMadeRecordBytes && count < room) {
        ++count;
      }
      made.push_back(MakeRecord(HEX_DATA, static_cast<std::uint16_t>(at & 0xFFFF), patch.bytes.data() + i, count));
      i += count;
    }
  }
  return made;
}

}  // namespace

bool CUnitOverlay::Check(const CHexImageFile& file, const std::vector<CUnitPatch>& patches, std::string& error) {
  return Build(file, patches, error) != nullptr;
}

std::shared_ptr<const CUnitOverlay> CUnitOverlay::Build(const CHexImageFile& file, std::vector<CUnitPatch> patches,
                                                        std::string& error) {
  if (!file.IsOpen() || !file.Records()) {
    error = "no firmware file is loaded";
    return nullptr;
  }
  if (!Normalise(patches, error)) return nullptr;
  const CHexRecords& records = *file.Records();
  CWalk walk;
  if (!Walk(records, patches, walk, error)) return nullptr;
  std::shared_ptr<CUnitOverlay> overlay(new CUnitOverlay);
  overlay->m_file = CHexImageFile(file);
  overlay->m_replaced = std::move(walk.replaced);
  overlay->m_added = MakeRecords(patches, walk, AddressForm(records));
  // The end-of-file record ends every checked file: made records go just before it.
  overlay->m_addedBefore = records.Count() == 0 ? 0 : records.Count() - 1;
  overlay->m_summary = file.Summary();
  for (const auto& record : overlay->m_added) {
    ++overlay->m_summary.records;
    if (record[3] != HEX_DATA) continue;
    ++overlay->m_summary.dataRecords;
    overlay->m_summary.dataBytes += record[0];
    overlay->m_summary.windowBytes += record[0];
  }
  // The range as the file's is made: down to a multiple of 4, and the end's remainder added.
  std::uint64_t lowest = walk.lowest;
  std::uint64_t highest = walk.highest;
  for (const CUnitPatch& patch : patches) {
    lowest = std::min<std::uint64_t>(lowest, patch.address);
    highest = std::max(highest, EndOf(patch));
  }
  if (lowest == walk.lowest && highest == walk.highest) {
    overlay->m_range = file.Range();
  } else {
    const std::uint64_t start = lowest - lowest % 4;
    const std::uint64_t end = std::min<std::uint64_t>(highest + highest % 4, kFlashEnd);
    overlay->m_range.start = static_cast<std::uint32_t>(start);
    overlay->m_range.length = static_cast<std::uint32_t>(end - start);
  }
  overlay->m_patches = std::move(patches);
  overlay->m_range.crc = overlay->CrcOver(overlay->m_range.start, overlay->m_range.length);
  return overlay;
}

std::uint8_t CUnitOverlay::ByteAt(std::uint32_t address) const {
  for (const CUnitPatch& patch : m_patches) {
    if (address >= patch.address && address < EndOf(patch)) return patch.bytes[address - patch.address];
  }
  const CVerifyRange file = m_file.Range();
  if (address >= file.start && address - file.start < file.length) return m_file.RangeBytes()[address - file.start];
  return 0xFF;
}

// Piece by piece: a patch's bytes, the file's image, erased flash outside it.
std::uint16_t CUnitOverlay::CrcOver(std::uint32_t start, std::uint32_t length) const {
  static const std::array<std::uint8_t, 4096> kErased = [] {
    std::array<std::uint8_t, 4096> erased{};
    erased.fill(0xFF);
    return erased;
  }();
  const CVerifyRange file = m_file.Range();
  const std::uint64_t fileEnd = std::uint64_t{file.start} + file.length;
  std::uint16_t crc = 0;
  std::uint64_t at = start;
  const std::uint64_t end = std::uint64_t{start} + length;
  while (at < end) {
    auto patch = std::find_if(m_patches.begin(), m_patches.end(), [&](const CUnitPatch& p) { return EndOf(p) > at; });
    if (patch != m_patches.end() && patch->address <= at) {
      const std::uint64_t to = std::min(end, EndOf(*patch));
      crc = Crc16(patch->bytes.data() + (at - patch->address), static_cast<std::uint32_t>(to - at), crc);
      at = to;
      continue;
    }
    std::uint64_t to = patch != m_patches.end() ? std::min<std::uint64_t>(end, patch->address) : end;
    if (at >= file.start && at < fileEnd) {
      to = std::min(to, fileEnd);
      crc = Crc16(m_file.RangeBytes().data() + (at - file.start), static_cast<std::uint32_t>(to - at), crc);
    } else {
      if (at < file.start) to = std::min<std::uint64_t>(to, file.start);
      to = std::min<std::uint64_t>(to, at + kErased.size());
      crc = Crc16(kErased.data(), static_cast<std::uint32_t>(to - at), crc);
    }
    at = to;
  }
  return crc;
}

std::vector<CVerifyRange> CUnitOverlay::Plan(bool blocks) const {
  return VerifyPlan(m_range, blocks, [this](std::uint32_t offset, std::uint32_t length) {
    return CrcOver(m_range.start + offset, length);
  });
}

std::uint16_t CUnitOverlay::PatchCrc(const CUnitPatch& patch) {
  return Crc16(patch.bytes.data(), static_cast<std::uint32_t>(patch.bytes.size()));
}

std::uint16_t CUnitOverlay::BlankCrc(std::size_t length) {
  const std::vector<std::uint8_t> erased(length, 0xFF);
  return Crc16(erased.data(), static_cast<std::uint32_t>(erased.size()));
}

const std::vector<std::uint8_t>* CUnitOverlay::Replacement(std::size_t index) const {
  const auto found = std::lower_bound(m_replaced.begin(), m_replaced.end(), index,
                                      [](const auto& entry, std::size_t i) { return entry.first < i; });
  return found != m_replaced.end() && found->first == index ? &found->second : nullptr;
}

}  // namespace flashgate
