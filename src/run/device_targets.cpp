// SPDX-License-Identifier: Apache-2.0
#include "run/device_targets.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "image/file_text.h"
#include "image/text_encoding.h"
#include "run/device_address.h"

namespace flashgate {
namespace {

constexpr std::size_t kMaxDeviceListBytes = 1024 * 1024;

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

constexpr std::size_t kMaxUnitBytes = 64;

std::string PlaceText(const std::string& place) {
  if (place.empty()) return "with --device";
  return place.starts_with("in ") ? place : "at " + place;
}

// where: "" for a --device argument, "FILE:LINE: " for a line of a list.
bool Add(const std::string& text, const std::string& where, std::vector<CTarget>& targets,
         std::vector<std::string>& places, std::string& error, const std::string& unit = {}) {
  const auto address = ParseDeviceAddress(text, error);
  if (!address) {
    error = where + error;
    return false;
  }
  if (!unit.empty()) {
    if (!CheckUnit(unit, error)) {
      error = where + error;
      return false;
    }
    for (const CTarget& target : targets) {
      if (target.unit != unit) continue;
      // One unit cannot be at two addresses: one of the two lines names the wrong one.
      error = fmt::format("{}unit {} is given twice (already at {})", where, unit, target.text);
      return false;
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].address != *address) continue;
    // Twice in one run would flash one unit twice at once and report it as two.
    error = fmt::format("{}duplicate device address {} (already given {}{})", where, text, PlaceText(places[i]),
                        targets[i].unit.empty() ? "" : ", unit " + targets[i].unit);
    return false;
  }
  targets.push_back({text, *address, unit});
  places.push_back(where.empty() ? where : where.substr(0, where.size() - 2));
  return true;
}

// "127.0.0.11-26" (or with an en dash): the addresses from the first to the last octet given.
// Nothing else is a range, so an address never becomes a range by a slip.
std::optional<std::vector<std::string>> ExpandRange(const std::string& text, std::string& error) {
  static const std::regex range(R"(^(\d{1,3}\.\d{1,3}\.\d{1,3}\.)(\d{1,3})(?:-|\xE2\x80\x93)(\d{1,3})$)");
  std::smatch parts;
  if (!std::regex_match(text, parts, range)) return std::vector<std::string>{text};
  const int first = std::stoi(parts[2]);
  const int last = std::stoi(parts[3]);
  if (first > last || last > 255) {
    error = fmt::format("invalid range '{}': the last octet runs from {} up to at most 255", text, first);
    return std::nullopt;
  }
  std::vector<std::string> addresses;
  for (int octet = first; octet <= last; ++octet) addresses.push_back(parts[1].str() + std::to_string(octet));
  return addresses;
}

bool AddListLines(std::string_view text, const std::string& label, std::vector<CTarget>& targets,
                  std::vector<std::string>& places, std::string& error) {
  if (LooksLikeUtf16(text)) {
    error = fmt::format("{}: {}", label, kUtf16Refusal);
    return false;
  }
  // An editor's byte-order mark is no part of the first address.
  text = WithoutUtf8Bom(text);
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    const std::string entry = Trimmed(line.substr(0, line.find('#')));
    if (entry.empty()) continue;
    // The address, then what follows it on the line: the unit's identity.
    const std::size_t gap = entry.find_first_of(" \t");
    const std::string address = entry.substr(0, gap);
    const std::string lineUnit = gap == std::string::npos ? std::string() : Trimmed(std::string_view(entry).substr(gap));
    const std::string where = fmt::format("{}:{}: ", label, number);
    const auto addresses = ExpandRange(address, error);
    if (!addresses) {
      error = where + error;
      return false;
    }
    if (addresses->size() > 1 && !lineUnit.empty()) {
      // One identity cannot belong to many units.
      error = where + "a range of addresses takes no unit";
      return false;
    }
    for (const std::string& one : *addresses) {
      if (!Add(one, where, targets, places, error, lineUnit)) return false;
    }
  }
  return true;
}

}  // namespace

bool CheckUnit(const std::string& unit, std::string& error) {
  const bool printable = std::all_of(unit.begin(), unit.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
  if (!unit.empty() && printable && unit.size() <= kMaxUnitBytes) return true;
  error = fmt::format("invalid unit '{}': a unit is printable text of 1 to {} bytes", Visible(unit), kMaxUnitBytes);
  return false;
}

std::optional<std::vector<CTarget>> ParseTargets(const std::vector<std::string>& devices, const std::string& devicesFile,
                                                 std::string& error, const std::string& unit) {
  std::vector<CTarget> targets;
  std::vector<std::string> places;
  for (const auto& device : devices) {
    if (!Add(device, "", targets, places, error)) return std::nullopt;
  }
  if (!devicesFile.empty()) {
    CFileText file;
    if (!file.Open(devicesFile, error, kMaxDeviceListBytes)) return std::nullopt;
    if (!AddListLines(file.Text(), devicesFile, targets, places, error)) return std::nullopt;
  }
  if (targets.empty()) {
    if (const char* fromEnvironment = std::getenv("FLASHGATE_DEVICE"); fromEnvironment != nullptr && *fromEnvironment) {
      if (!Add(fromEnvironment, "FLASHGATE_DEVICE: ", targets, places, error)) return std::nullopt;
    }
  }
  if (targets.empty()) {
    error = "--device is required (or --devices FILE, or FLASHGATE_DEVICE in the environment)";
    return std::nullopt;
  }
  if (!unit.empty()) {
    // --unit names the one unit being flashed; a list names its own.
    if (targets.size() != 1 || !targets.front().unit.empty()) {
      error = "--unit names the unit of one device; a --devices list gives each unit on its line";
      return std::nullopt;
    }
    if (!CheckUnit(unit, error)) return std::nullopt;
    targets.front().unit = unit;
  }
  return targets;
}

}  // namespace flashgate

namespace flashgate {

bool AddTargetList(std::string_view text, const std::string& label, std::vector<CTarget>& targets, std::string& error) {
  std::vector<CTarget> grown = targets;
  // What is already in the list was checked when it was added; it is named as "in the list".
  std::vector<std::string> places(grown.size(), "in the list");
  if (!AddListLines(text, label, grown, places, error)) return false;
  targets = std::move(grown);
  return true;
}

bool AddTargetListFile(const std::string& path, std::vector<CTarget>& targets, std::string& error) {
  CFileText file;
  return file.Open(path, error, kMaxDeviceListBytes) && AddTargetList(file.Text(), path, targets, error);
}

}  // namespace flashgate
