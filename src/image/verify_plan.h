// SPDX-License-Identifier: Apache-2.0
// What the device is asked to verify: the CRC of the file's whole range, and where a closer
// check is wanted, one CRC per block of at most 4,092 bytes, aligned to 4 as the range is.
//
// One 16-bit CRC of the whole range misses a random difference once in 65,536 tries, and for a
// given pair of files the answer is fixed: CRC linearity makes colliding pairs easy to build,
// and two releases that collide would pass together every time. Within one block every
// difference of up to 3 bits is caught (x has order 32,767 modulo this polynomial, and its
// factor x + 1 catches every odd count of flipped bits); a difference spread over several
// blocks must fool each of them. A difference that is a multiple of the polynomial inside one
// block still passes that block: a CRC-16 check is not a proof of equality.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/hex_addressing.h"
#include "image/hex_image_file.h"

namespace flashgate {

inline constexpr std::uint32_t kVerifyBlockSize = 4092;

// The whole range first; with blocks, then each block in address order (none when the range
// is one block already).
std::vector<CVerifyRange> VerifyPlan(const CHexImageFile& file, bool blocks);
// The same over any image: whole, and the CRC of each block's bytes as crcOf gives it.
std::vector<CVerifyRange> VerifyPlan(const CVerifyRange& whole, bool blocks,
                                     const std::function<std::uint16_t(std::uint32_t offset, std::uint32_t length)>& crcOf);

}  // namespace flashgate
