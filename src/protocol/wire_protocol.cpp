// SPDX-License-Identifier: Apache-2.0
#include "protocol/wire_protocol.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace flashgate {
namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// The top bit of each byte of word that is zero, and of no other (no borrow runs between bytes).
std::uint64_t ZeroBytes(std::uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); }

// The top bit of each byte of the eight at bytes that needs stuffing.
std::uint64_t StuffingBytes(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return ZeroBytes(word ^ (SOH * kEachByte)) | ZeroBytes(word ^ (EOT * kEachByte)) | ZeroBytes(word ^ (DLE * kEachByte));
}

constexpr auto kStuffingBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = NeedsStuffing(static_cast<std::uint8_t>(byte)) ? 1 : 0;
  return table;
}();

// Without a branch: the DLE is always written and kept only where the byte needs it.
std::uint8_t* PutStuffed(std::uint8_t* out, std::uint8_t byte) {
  *out = DLE;
  out += kStuffingBytes[byte];
  *out++ = byte;
  return out;
}

// A word's eight bytes with a DLE before each one whose bit is set in positions (bit k, byte
// k), on a little-endian machine: the plain bytes between them go out as the rest of the word,
// stored whole and overwritten by what follows, so the output needs kEncodeSlack bytes beyond
// the frame.
std::uint8_t* PutStuffedWord(std::uint8_t* out, const std::uint8_t* bytes, unsigned positions) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  unsigned from = 0;
  for (; positions != 0; positions &= positions - 1) {
    const unsigned at = static_cast<unsigned>(std::countr_zero(positions));
    const std::uint64_t rest = word >> (8 * from);
    std::memcpy(out, &rest, sizeof rest);
    out += at - from;
    *out++ = DLE;
    *out++ = bytes[at];
    from = at + 1;
  }
  if (from < 8) {
    const std::uint64_t rest = word >> (8 * from);
    std::memcpy(out, &rest, sizeof rest);
    out += 8 - from;
  }
  return out;
}

// Eight bytes as they go out. The top bits that StuffingBytes leaves, one a byte, are gathered
// into the byte's positions by one multiplication (each lands on its own bit, with no carry).
std::uint8_t* PutStuffedEight(std::uint8_t* out, const std::uint8_t* bytes) {
  const std::uint64_t specials = StuffingBytes(bytes);
  if (specials == 0) {
    std::memcpy(out, bytes, 8);
    return out + 8;
  }
  if constexpr (std::endian::native == std::endian::little) {
    return PutStuffedWord(out, bytes, static_cast<unsigned>(((specials >> 7) * 0x0102040810204080ULL) >> 56));
  }
  for (int k = 0; k < 8; ++k) out = PutStuffed(out, bytes[k]);
  return out;
}

// Sixteen bytes as they go out: the worker packs and encodes every frame between one answer
// and the next request, so these bytes are on the clean link's critical path. With SSE2, one
// compare per special finds them all, and its mask gives their positions; a record's length
// byte of 16 is a DLE, so most blocks hold one.
std::uint8_t* PutStuffedBlock(std::uint8_t* out, const std::uint8_t* bytes) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(SOH)),
                                                  _mm_cmpeq_epi8(block, _mm_set1_epi8(EOT))),
                                     _mm_cmpeq_epi8(block, _mm_set1_epi8(DLE)));
  const unsigned positions = static_cast<unsigned>(_mm_movemask_epi8(found));
  if (positions == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    return out + 16;
  }
  return PutStuffedWord(PutStuffedWord(out, bytes, positions & 0xFF), bytes + 8, positions >> 8);
#else
  return PutStuffedEight(PutStuffedEight(out, bytes), bytes + 8);
#endif
}

}  // namespace

std::size_t StuffingCount(const std::uint8_t* bytes, std::size_t count) {
  std::size_t stuffed = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) stuffed += static_cast<std::size_t>(std::popcount(StuffingBytes(bytes + i)));
  for (; i < count; ++i) stuffed += NeedsStuffing(bytes[i]) ? 1 : 0;
  return stuffed;
}

std::size_t EncodeFrame(const std::uint8_t* data, std::size_t count, std::span<std::uint8_t> out) {
  const std::uint16_t crc = Crc16(data, static_cast<std::uint32_t>(count));
  const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                    static_cast<std::uint8_t>(crc >> 8)};
  // The usual case, a buffer with room for the worst case, is written without a bound check a
  // byte, sixteen bytes at a time.
  if (out.size() >= MaxEncodedSize(count) + kEncodeSlack) {
    std::uint8_t* o = out.data();
    *o++ = SOH;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) o = PutStuffedBlock(o, data + i);
    for (; i + 8 <= count; i += 8) o = PutStuffedEight(o, data + i);
    for (; i < count; ++i) o = PutStuffed(o, data[i]);
    o = PutStuffed(PutStuffed(o, crcBytes[0]), crcBytes[1]);
    *o++ = EOT;
    return static_cast<std::size_t>(o - out.data());
  }
  std::size_t length = 0;
  auto emit = [&](std::uint8_t byte) {
    if (length >= out.size()) return false;
    out[length++] = byte;
    return true;
  };
  auto emitStuffed = [&](std::uint8_t byte) {
    return (!NeedsStuffing(byte) || emit(DLE)) && emit(byte);
  };
  if (!emit(SOH)) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!emitStuffed(data[i])) return 0;
  }
  if (!emitStuffed(crcBytes[0]) || !emitStuffed(crcBytes[1]) || !emit(EOT)) return 0;
  return length;
}

}  // namespace flashgate
