// SPDX-License-Identifier: Apache-2.0
// Hex digit pairs to bytes, the inner loop of reading a HEX file: sixteen digits at a time with
// SSE2 (every x86-64 processor has it), a pair at a time through a table elsewhere and for what
// is left over. The sum of the bytes comes with them, for the record's checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flashgate {

bool IsHexDigit(char c);

struct CDecodedPairs {
  unsigned sum = 0;     // of the decoded bytes (a digit that is not hexadecimal counts 0 there)
  bool allHex = true;   // false when any of the digits was not hexadecimal
};

// Decodes pairs pairs of digits into out (pairs bytes). Reads exactly 2 * pairs characters.
CDecodedPairs DecodeHexDigitPairs(const char* digits, std::size_t pairs, std::uint8_t* out);

}  // namespace flashgate
