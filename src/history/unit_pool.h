// SPDX-License-Identifier: Apache-2.0
// Pools of values that units get one each of, for ever: MAC addresses and numbers. A pool is a
// range [first, last] of one kind; each unit gets one value (or a block of count consecutive
// values) from it the first time it asks, recorded under the unit's key at once, and the same
// value every later time. A store holds a unique (pool, value) rule and a unique (pool, unit)
// rule, so a second unit can never be given a value, and a repeated take gives the first one.
// The station's pools live in its SQLite history (CStationPools); a line's in its PostgreSQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flashgate {

enum class EPoolKind { Number, Mac };
const char* PoolKindName(EPoolKind kind);  // "number", "mac"
std::optional<EPoolKind> PoolKindNamed(std::string_view name);

// The largest value a pool may hold: the stores keep values as signed 64-bit integers.
inline constexpr std::uint64_t kLargestPoolValue = 0x7FFFFFFFFFFFFFFFull;

struct CPool {
  std::string name;
  EPoolKind kind = EPoolKind::Number;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t used = 0;  // values given to units
  std::uint64_t next = 0;  // the first value not given yet (last + 1 when none is left)
  // The line's pools: values reserved for each station to give while it cannot reach the
  // server, and how many of those are still not given.
  struct CReserved {
    std::string station;
    std::uint64_t values = 0;
    std::uint64_t given = 0;
  };
  std::vector<CReserved> reserved;
  std::uint64_t Left() const { return next > last ? 0 : last - next + 1; }
};

// Whether a range can be a pool of kind: first <= last, within kLargestPoolValue, and for MACs
// no multicast address (the first octet's lowest bit set) in it. False with why.
bool CheckPoolRange(EPoolKind kind, std::uint64_t first, std::uint64_t last, std::string& error);

// Whether pool add may make pool (extend false) or raise existing's last value to pool's (extend
// true), whose: "pool" or "the line's pool". On success, first is the range's first value.
bool CheckPoolAdd(const CPool& pool, const std::optional<CPool>& existing, bool extend, std::string_view whose,
                  std::uint64_t& first, std::string& error);

// A unit as the pools know it: its product and its serial, trimmed, compared without regard to
// case (ASCII): "kt84link|sn-0042".
std::string UnitKey(std::string_view product, std::string_view unit);
// A serial without the blanks around it, as it is recorded and written.
std::string TrimmedUnit(std::string_view unit);

// A value given to a unit.
struct CUnitValue {
  std::string pool;
  std::uint64_t value = 0;
  std::uint32_t count = 1;
  std::string unitKey;
  std::string unit;     // as it was given the first time
  std::string product;
  std::string field;    // the field that took it
  std::string station;  // where it was taken
  std::string takenAt;  // UTC
};

enum class ETake { Taken, Exhausted, NoPool, Failed };

// A pool value as shown: "02:00:00:00:00:2a" for a MAC, the decimal number otherwise.
std::string ShowValue(EPoolKind kind, std::uint64_t value);
// A value as a person gives it: a decimal number, or a MAC with colons or dashes; empty with why.
std::optional<std::uint64_t> ParseValue(std::string_view text, EPoolKind& kind, std::string& error);

class CPoolStore {
 public:
  virtual ~CPoolStore() = default;
  // Adds a pool; with extend, raises an existing pool's last value instead. False with why: a
  // name taken (or, with extend, unknown), a range that overlaps another pool of its kind.
  virtual bool AddPool(const CPool& pool, bool extend, std::string& error) = 0;
  virtual bool Pools(std::vector<CPool>& pools, std::string& error) = 0;
  // The unit's value (block of count) from each pool asked: the one recorded for it, else the
  // next free one, recorded for it. All in one transaction: where one pool is used up (or
  // missing), the unit gets no new value from any, so none is spent on a unit refused.
  virtual ETake Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) = 0;
  // Every value recorded for the unit, of every pool, oldest first.
  virtual bool Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) = 0;
  // The values of the pool named, or taken by a field named, that hold value (a block holds each
  // of its values).
  virtual bool Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
                       std::string& error) = 0;
  // Values the unit was given that the store's rules then refused (a line's conflicts): what its
  // device may hold until it is programmed again.
  virtual bool Superseded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
    (void)unitKey;
    (void)error;
    values.clear();
    return true;
  }
};

}  // namespace flashgate
