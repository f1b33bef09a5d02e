// SPDX-License-Identifier: Apache-2.0
// Fuzz target: arbitrary datagrams into the reply decoder. The first byte splits the input into
// two datagrams, so state carried between calls (a pending DLE, a partial frame) is exercised.
#include <cstddef>
#include <cstdint>

#include "protocol/wire_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  flashgate::CFrameDecoder decoder;
  const std::size_t split = data[0] % size;
  for (const auto& [begin, end] : {std::pair{data + 1, data + 1 + split}, std::pair{data + 1 + split, data + size}}) {
    if (begin >= end) continue;
    decoder.DecodeBytes(begin, static_cast<std::size_t>(end - begin));
    if (decoder.FrameReady()) {
      const auto frame = decoder.Data();
      if (frame.size() > 252) __builtin_trap();
      decoder.TakeFrame();
    }
  }
  return 0;
}
