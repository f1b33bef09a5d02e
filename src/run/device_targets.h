// SPDX-License-Identifier: Apache-2.0
// The devices a command goes to: every --device, then every address of a --devices file (one a
// line, optionally followed by the unit's identity, a scanned serial or asset tag; blank lines
// and # comments ignored), or FLASHGATE_DEVICE when neither is given. All are checked, and a
// repeated address or unit refused, before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flashgate {

struct CTarget {
  std::string text;       // as given, for the output
  std::uint32_t address;  // network byte order
  std::string unit;       // which unit is there; empty when not given
};

// unit: --unit, the identity of the one device given. Empty with error set (naming the file's
// line where there is one) when any target is unusable.
std::optional<std::vector<CTarget>> ParseTargets(const std::vector<std::string>& devices, const std::string& devicesFile,
                                                 std::string& error, const std::string& unit = {});
// Adds the lines of a list in the --devices format to targets, where an address may also be a
// range of its last octet ("127.0.0.11-26", a hyphen or an en dash): a pasted list, or a range
// typed in the window. label names the list in errors ("pasted:3: ..."). All or nothing: on
// error, targets is unchanged.
bool AddTargetList(std::string_view text, const std::string& label, std::vector<CTarget>& targets, std::string& error);
// The same for a list file (the window's "Load list..."); its lines are named by its path.
bool AddTargetListFile(const std::string& path, std::vector<CTarget>& targets, std::string& error);
// A unit's identity is printable text of at most 64 bytes; false with error set otherwise.
bool CheckUnit(const std::string& unit, std::string& error);

}  // namespace flashgate
