// SPDX-License-Identifier: Apache-2.0
// A unit-data description: the fields each unit gets of its own (a MAC, a serial number), where
// in flash each goes, how it is written, and where its value comes from (a pool of values, or
// the unit's scanned serial). Read from JSON such as
//
//   {"fields": [{"name": "mac", "address": "0x9D07F000", "format": "mac", "pool": "mac"},
//               {"name": "serial", "address": "0x9D07F020", "format": "text:16", "from": "unit"}]}
//
// and refused whole, with the place (the field and the key), where anything in it is not as
// described here: an unknown key, a repeated one, a format it does not know, two fields from one
// pool. Formats: mac (6 bytes, the octets in the order written), u32le, u32be, u64le, text:N
// (ASCII, NUL-padded to N bytes; a value of exactly N bytes has no NUL). "count": N takes N
// consecutive values from the pool (a block of MACs); the field holds the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/unit_pool.h"

namespace flashgate {

enum class EFieldFormat { Mac, U32Le, U32Be, U64Le, Text };

struct CUnitField {
  std::string name;
  std::uint32_t address = 0;
  EFieldFormat format = EFieldFormat::U32Le;
  std::size_t textSize = 0;  // text:N
  std::string pool;          // where its value comes from; empty: the unit's serial
  std::uint32_t count = 1;   // values taken from the pool
  std::size_t Size() const;
  bool FromUnit() const { return pool.empty(); }
};

struct CUnitDataDescription {
  std::vector<CUnitField> fields;
  // The description in one form (compact, keys in order), to compare two and to sign one.
  std::string canonical;
};

// Reads a description; empty with error naming the place.
std::optional<CUnitDataDescription> ParseUnitDataDescription(std::string_view text, std::string& error);
// Reads the description in the file at path (named in the error).
std::optional<CUnitDataDescription> LoadUnitDataDescription(const std::string& path, std::string& error);

// The largest value a field can hold: its width's for integers, the largest number of N digits
// for text from a pool, any MAC.
std::uint64_t LargestValue(const CUnitField& field);
// The pool kind a field takes from.
EPoolKind KindFor(const CUnitField& field);

// A field's bytes for a pool value (a MAC is the value's 48 bits, the first octet highest) or a
// unit's serial; false with why where it does not fit.
bool EncodeValue(const CUnitField& field, std::uint64_t value, std::vector<std::uint8_t>& bytes, std::string& error);
bool EncodeText(const CUnitField& field, std::string_view text, std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace flashgate
