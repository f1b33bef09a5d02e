// SPDX-License-Identifier: Apache-2.0
#include "run/device_targets.h"

#include <fstream>

#include <fmt/format.h>

#include "image/file_text.h"
#include "sequence/device_address.h"

namespace flashgate {
namespace {

constexpr std::size_t kMaxDeviceListBytes = 1024 * 1024;

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// where: "" for a --device argument, "FILE:LINE: " for a line of a list.
bool Add(const std::string& text, const std::string& where, std::vector<CTarget>& targets,
         std::vector<std::string>& places, std::string& error) {
  const auto address = ParseDeviceAddress(text, error);
  if (!address) {
    error = where + error;
    return false;
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].address != *address) continue;
    // Twice in one run would flash one unit twice at once and report it as two.
    error = fmt::format("{}duplicate device address {} (already given {})", where, text,
                        places[i].empty() ? "with --device" : "at " + places[i]);
    return false;
  }
  targets.push_back({text, *address});
  places.push_back(where.empty() ? where : where.substr(0, where.size() - 2));
  return true;
}

}  // namespace

std::optional<std::vector<CTarget>> ParseTargets(const std::vector<std::string>& devices, const std::string& devicesFile,
                                                 std::string& error) {
  std::vector<CTarget> targets;
  std::vector<std::string> places;
  for (const auto& device : devices) {
    if (!Add(device, "", targets, places, error)) return std::nullopt;
  }
  if (!devicesFile.empty()) {
    CFileText file;
    if (!file.Open(devicesFile, error, kMaxDeviceListBytes)) return std::nullopt;
    std::string_view text = file.Text();
    for (std::size_t number = 1; !text.empty(); ++number) {
      const std::size_t newline = text.find('\n');
      std::string_view line = text.substr(0, newline);
      text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
      const std::string entry = Trimmed(line.substr(0, line.find('#')));
      if (entry.empty()) continue;
      if (!Add(entry, fmt::format("{}:{}: ", devicesFile, number), targets, places, error)) return std::nullopt;
    }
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
  return targets;
}

}  // namespace flashgate
