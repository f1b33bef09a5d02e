// SPDX-License-Identifier: Apache-2.0
// Firmware versions are Semantic Versioning 2.0.0 strings ("7.2.1", "7.3.0-rc.1+build.5"),
// ordered as it orders them: major, minor and patch by number; a pre-release before its
// release; pre-release identifiers one by one, numbers by value and below words, which go in
// ASCII order, a longer list after a shorter one it begins with; build metadata not at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace flashgate {

struct CSemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> preRelease;
  std::string build;

  // None where text is not a SemVer 2.0.0 string (no leading zeros, no "v").
  static std::optional<CSemVer> Parse(const std::string& text);
};

// <0, 0 or >0 as a is before, level with or after b.
int Compare(const CSemVer& a, const CSemVer& b);

}  // namespace flashgate
