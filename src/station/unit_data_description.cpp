// SPDX-License-Identifier: Apache-2.0
#include "station/unit_data_description.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "image/file_text.h"

namespace flashgate {
namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxSpecBytes = 64 * 1024;
constexpr std::size_t kMaxTextSize = 256;
constexpr std::uint32_t kMaxCount = 1u << 20;
constexpr std::uint64_t kMacMask = 0xFFFFFFFFFFFFull;

// JSON with no key given twice in one object: two readers could take different ones.
bool ParseWithoutRepeats(std::string_view text, json& value, std::string& error) {
  std::vector<std::set<std::string>> keys;
  std::string repeated;
  const json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) keys.emplace_back();
    if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
        repeated.empty()) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  value = json::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded()) {
    error = "not JSON";
    return false;
  }
  if (!repeated.empty()) {
    error = fmt::format("key \"{}\" is given twice", repeated);
    return false;
  }
  return true;
}

bool IsName(const std::string& name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::optional<std::uint64_t> ParseNumber(std::string_view text, int base) {
  std::uint64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (failure != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool ReadAddress(const json& value, std::uint32_t& address) {
  std::optional<std::uint64_t> number;
  if (value.is_number_unsigned()) number = value.get<std::uint64_t>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) number = ParseNumber(text.substr(2), 16);
  }
  if (!number || *number > 0xFFFFFFFFu) return false;
  address = static_cast<std::uint32_t>(*number);
  return true;
}

bool ReadFormat(const std::string& text, CUnitField& field) {
  if (text == "mac") field.format = EFieldFormat::Mac;
  else if (text == "u32le") field.format = EFieldFormat::U32Le;
  else if (text == "u32be") field.format = EFieldFormat::U32Be;
  else if (text == "u64le") field.format = EFieldFormat::U64Le;
  else if (text.rfind("text:", 0) == 0) {
    const auto size = ParseNumber(std::string_view(text).substr(5), 10);
    if (!size || *size == 0 || *size > kMaxTextSize) return false;
    field.format = EFieldFormat::Text;
    field.textSize = static_cast<std::size_t>(*size);
  } else {
    return false;
  }
  return true;
}

// One field, or why not, with its key.
bool ReadField(const json& value, CUnitField& field, std::string& key, std::string& why) {
  if (!value.is_object()) {
    why = "a field is an object";
    return false;
  }
  static const std::set<std::string> kKeys = {"name", "address", "format", "pool", "from", "count"};
  for (const auto& [name, _] : value.items()) {
    if (!kKeys.count(name)) {
      key = name;
      why = "not a key of a field (name, address, format, pool, from, count)";
      return false;
    }
  }
  const auto need = [&](const char* name) {
    key = name;
    if (value.contains(name)) return true;
    why = "missing";
    return false;
  };
  if (!need("name")) return false;
  if (!value["name"].is_string() || !IsName(field.name = value["name"].get<std::string>())) {
    why = "a name is 1 to 32 letters, digits, '_' or '-'";
    return false;
  }
  if (!need("address")) return false;
  if (!ReadAddress(value["address"], field.address)) {
    why = "an address is a hexadecimal text such as \"0x9D07F000\"";
    return false;
  }
  if (!need("format")) return false;
  if (!value["format"].is_string() || !ReadFormat(value["format"].get<std::string>(), field)) {
    why = fmt::format("not a format: one of mac, u32le, u32be, u64le, text:N (N from 1 to {})", kMaxTextSize);
    return false;
  }
  const bool pooled = value.contains("pool");
  const bool fromUnit = value.contains("from");
  key = pooled ? "pool" : "from";
  if (pooled == fromUnit) {
    why = "a field takes its value from a \"pool\" or \"from\": \"unit\", one of the two";
    return false;
  }
  if (fromUnit && value["from"] != "unit") {
    why = "\"from\" is \"unit\" (the unit's serial)";
    return false;
  }
  if (fromUnit && field.format != EFieldFormat::Text) {
    why = "the unit's serial goes into a text:N field";
    return false;
  }
  if (pooled && (!value["pool"].is_string() || !IsName(field.pool = value["pool"].get<std::string>()))) {
    why = "a pool's name is 1 to 32 letters, digits, '_' or '-'";
    return false;
  }
  if (value.contains("count")) {
    key = "count";
    if (!pooled || !value["count"].is_number_unsigned() || value["count"].get<std::uint64_t>() == 0 ||
        value["count"].get<std::uint64_t>() > kMaxCount) {
      why = fmt::format("\"count\" is a number of values from its pool, 1 to {}", kMaxCount);
      return false;
    }
    field.count = value["count"].get<std::uint32_t>();
  }
  return true;
}

json CanonicalField(const CUnitField& field) {
  static const char* kFormats[] = {"mac", "u32le", "u32be", "u64le", "text"};
  std::string format = kFormats[static_cast<int>(field.format)];
  if (field.format == EFieldFormat::Text) format += ":" + std::to_string(field.textSize);
  json value = {{"name", field.name}, {"address", fmt::format("0x{:08X}", field.address)}, {"format", format}};
  if (field.FromUnit()) {
    value["from"] = "unit";
  } else {
    value["pool"] = field.pool;
    if (field.count != 1) value["count"] = field.count;
  }
  return value;
}

std::uint64_t WidthMax(EFieldFormat format) {
  switch (format) {
    case EFieldFormat::Mac: return kMacMask;
    case EFieldFormat::U32Le:
    case EFieldFormat::U32Be: return 0xFFFFFFFFull;
    default: return UINT64_MAX;
  }
}

}  // namespace

std::size_t CUnitField::Size() const {
  switch (format) {
    case EFieldFormat::Mac: return 6;
    case EFieldFormat::U32Le:
    case EFieldFormat::U32Be: return 4;
    case EFieldFormat::U64Le: return 8;
    case EFieldFormat::Text: return textSize;
  }
  return 0;
}

std::optional<CUnitDataDescription> ParseUnitDataDescription(std::string_view text, std::string& error) {
  json value;
  if (!ParseWithoutRepeats(text, value, error)) return std::nullopt;
  if (!value.is_object() || value.size() != 1 || !value.contains("fields") || !value["fields"].is_array() ||
      value["fields"].empty()) {
    error = "a description is {\"fields\": [...]}, with one field or more";
    return std::nullopt;
  }
  CUnitDataDescription description;
  std::set<std::string> names;
  std::set<std::string> pools;
  json canonical = json::array();
  for (std::size_t i = 0; i < value["fields"].size(); ++i) {
    CUnitField field;
    std::string key;
    std::string why;
    const json& entry = value["fields"][i];
    const std::string place =
        entry.is_object() && entry.contains("name") && entry["name"].is_string()
            ? fmt::format("field {} ({})", i + 1, entry["name"].get<std::string>())
            : fmt::format("field {}", i + 1);
    if (!ReadField(entry, field, key, why)) {
      error = key.empty() ? fmt::format("{}: {}", place, why) : fmt::format("{}, \"{}\": {}", place, key, why);
      return std::nullopt;
    }
    if (!names.insert(field.name).second) {
      error = fmt::format("{}, \"name\": another field has this name", place);
      return std::nullopt;
    }
    if (!field.FromUnit() && !pools.insert(field.pool).second) {
      error = fmt::format("{}, \"pool\": another field takes from pool {}: two fields may not share a pool", place,
                          field.pool);
      return std::nullopt;
    }
    canonical.push_back(CanonicalField(field));
    description.fields.push_back(std::move(field));
  }
  description.canonical = json{{"fields", canonical}}.dump();
  return description;
}

std::optional<CUnitDataDescription> LoadUnitDataDescription(const std::string& path, std::string& error) {
  CFileText file;
  if (!file.Open(path, error, kMaxSpecBytes)) return std::nullopt;
  auto description = ParseUnitDataDescription(file.Text(), error);
  if (!description) error = fmt::format("{}: {}", path, error);
  return description;
}

EPoolKind KindFor(const CUnitField& field) {
  return field.format == EFieldFormat::Mac ? EPoolKind::Mac : EPoolKind::Number;
}

std::uint64_t LargestValue(const CUnitField& field) {
  if (field.format != EFieldFormat::Text) return WidthMax(field.format);
  std::uint64_t largest = 0;
  for (std::size_t digits = 0; digits < std::min<std::size_t>(field.textSize, 19); ++digits) largest = largest * 10 + 9;
  return field.textSize >= 20 ? UINT64_MAX : largest;
}

bool EncodeValue(const CUnitField& field, std::uint64_t value, std::vector<std::uint8_t>& bytes, std::string& error) {
  if (value > LargestValue(field)) {
    error = fmt::format("field {}: {} does not fit its {} bytes", field.name, value, field.Size());
    return false;
  }
  bytes.clear();
  switch (field.format) {
    case EFieldFormat::Mac:
      for (int shift = 40; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
      return true;
    case EFieldFormat::U32Le:
    case EFieldFormat::U64Le:
      for (std::size_t i = 0; i < field.Size(); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
      return true;
    case EFieldFormat::U32Be:
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
      return true;
    case EFieldFormat::Text: return EncodeText(field, std::to_string(value), bytes, error);
  }
  return false;
}

bool EncodeText(const CUnitField& field, std::string_view text, std::vector<std::uint8_t>& bytes, std::string& error) {
  if (text.size() > field.textSize) {
    error = fmt::format("field {}: \"{}\" is {} bytes, longer than its {}", field.name, text, text.size(), field.textSize);
    return false;
  }
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    error = fmt::format("field {}: a text field holds printable ASCII only", field.name);
    return false;
  }
  bytes.assign(field.textSize, 0);
  std::copy(text.begin(), text.end(), bytes.begin());
  return true;
}

}  // namespace flashgate
