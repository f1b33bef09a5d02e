// SPDX-License-Identifier: Apache-2.0
#include "history/unit_pool.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace flashgate {
namespace {

std::optional<std::uint64_t> ParseNumber(std::string_view text, int base) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (failure != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const char* PoolKindName(EPoolKind kind) { return kind == EPoolKind::Mac ? "mac" : "number"; }

std::optional<EPoolKind> PoolKindNamed(std::string_view name) {
  if (name == "mac") return EPoolKind::Mac;
  if (name == "number") return EPoolKind::Number;
  return std::nullopt;
}

bool CheckPoolRange(EPoolKind kind, std::uint64_t first, std::uint64_t last, std::string& error) {
  if (first > last) {
    error = fmt::format("the first value ({}) is above the last ({})", ShowValue(kind, first), ShowValue(kind, last));
    return false;
  }
  if (last > kLargestPoolValue) {
    error = fmt::format("a pool's values go up to {}", kLargestPoolValue);
    return false;
  }
  if (kind != EPoolKind::Mac) return true;
  // Bit 40 is the first octet's lowest: set, the address is a group (multicast) address, and
  // within [first, last] it is set somewhere exactly where first has it, last has it, or the two
  // differ above it.
  constexpr std::uint64_t kGroupBit = std::uint64_t{1} << 40;
  if (last > 0xFFFFFFFFFFFFull) {
    error = "a MAC has 48 bits";
    return false;
  }
  if ((first & kGroupBit) != 0 || (last & kGroupBit) != 0 || (first >> 41) != (last >> 41)) {
    error = fmt::format("the range {} to {} holds multicast addresses (the first octet's lowest bit set), which no "
                        "unit may be given",
                        ShowValue(kind, first), ShowValue(kind, last));
    return false;
  }
  return true;
}

bool CheckPoolAdd(const CPool& pool, const std::optional<CPool>& existing, bool extend, std::string_view whose,
                  std::uint64_t& first, std::string& error) {
  if (existing && !extend) {
    error = fmt::format("{} {} exists ({} to {}); --extend raises its last value", whose, pool.name,
                        ShowValue(existing->kind, existing->first), ShowValue(existing->kind, existing->last));
    return false;
  }
  if (!existing && extend) {
    error = fmt::format("{} {} does not exist: pool add without --extend makes it", whose, pool.name);
    return false;
  }
  if (existing && (existing->kind != pool.kind || pool.last <= existing->last)) {
    error = fmt::format("{} {} ends at {}: --extend --last takes a {} above it", whose, pool.name,
                        ShowValue(existing->kind, existing->last), PoolKindName(existing->kind));
    return false;
  }
  first = existing ? existing->first : pool.first;
  return CheckPoolRange(pool.kind, first, pool.last, error);
}

std::string TrimmedUnit(std::string_view unit) {
  while (!unit.empty() && IsBlank(unit.front())) unit.remove_prefix(1);
  while (!unit.empty() && IsBlank(unit.back())) unit.remove_suffix(1);
  return std::string(unit);
}

std::string UnitKey(std::string_view product, std::string_view unit) {
  const auto trimmed = [](std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
  };
  return trimmed(product) + "|" + trimmed(unit);
}

std::string ShowValue(EPoolKind kind, std::uint64_t value) {
  if (kind == EPoolKind::Number) return std::to_string(value);
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (value >> 40) & 0xFF, (value >> 32) & 0xFF,
                     (value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

std::optional<std::uint64_t> ParseValue(std::string_view text, EPoolKind& kind, std::string& error) {
  if (text.find_first_of(":-") == std::string_view::npos) {
    kind = EPoolKind::Number;
    if (auto number = ParseNumber(text, 10)) return number;
    error = fmt::format("{}: not a decimal number or a MAC (02:00:00:00:00:00)", text);
    return std::nullopt;
  }
  kind = EPoolKind::Mac;
  std::uint64_t value = 0;
  std::size_t octets = 0;
  for (std::size_t at = 0; at <= text.size(); ++octets) {
    const std::size_t end = std::min(text.find_first_of(":-", at), text.size());
    const auto octet = ParseNumber(text.substr(at, end - at), 16);
    if (!octet || *octet > 0xFF || end - at != 2 || octets == 6) {
      error = fmt::format("{}: not a MAC: six octets of two hexadecimal digits, as 02:00:00:00:00:00", text);
      return std::nullopt;
    }
    value = value << 8 | *octet;
    at = end + 1;
  }
  if (octets != 6) {
    error = fmt::format("{}: not a MAC: six octets of two hexadecimal digits, as 02:00:00:00:00:00", text);
    return std::nullopt;
  }
  return value;
}

}  // namespace flashgate
