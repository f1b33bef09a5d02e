// Fuzz target: arbitrary file contents through load, record hand-out and the image builder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/hex_image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  flashgate::CHexImageFile file;
  if (!file.LoadFromMemory(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.hex")) return 0;
  file.Rewind();
  std::uint8_t record[300];
  while (file.ReadRecord(record, sizeof record) != 0) {
  }
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  file.BuildImage(start, length, crc);
  if (start < flashgate::kFlashBase || start + static_cast<std::uint64_t>(length) > flashgate::kFlashEnd) __builtin_trap();
  return 0;
}
