// SPDX-License-Identifier: Apache-2.0
#include "release/semver.h"

#include <regex>

namespace flashgate {
namespace {

// The expression semver.org gives for a version, with its groups. Compiled when a version is
// first read, not when the program starts: it takes about 3 ms, which every command paid.
const std::regex& SemVerExpression() {
  static const std::regex expression(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return expression;
}

bool IsNumber(const std::string& identifier) {
  return !identifier.empty() && identifier.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<unsigned long long> Number(const std::string& digits) {
  // Twenty digits and more do not fit; such a version is not one a device carries.
  if (digits.size() > 19) return std::nullopt;
  return std::stoull(digits);
}

int CompareIdentifiers(const std::string& a, const std::string& b) {
  const bool numberA = IsNumber(a);
  const bool numberB = IsNumber(b);
  if (numberA && numberB) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (numberA != numberB) return numberA ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::optional<CSemVer> CSemVer::Parse(const std::string& text) {
  std::smatch parts;
  if (!std::regex_match(text, parts, SemVerExpression())) return std::nullopt;
  const auto major = Number(parts[1]);
  const auto minor = Number(parts[2]);
  const auto patch = Number(parts[3]);
  if (!major || !minor || !patch) return std::nullopt;
  CSemVer version;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (parts[4].matched) {
    const std::string pre = parts[4];
    std::size_t begin = 0;
    while (true) {
      const std::size_t dot = pre.find('.', begin);
      version.preRelease.push_back(pre.substr(begin, dot - begin));
      if (dot == std::string::npos) break;
      begin = dot + 1;
    }
  }
  if (parts[5].matched) version.build = parts[5];
  return version;
}

int Compare(const CSemVer& a, const CSemVer& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.preRelease.empty() || b.preRelease.empty()) {
    if (a.preRelease.empty() == b.preRelease.empty()) return 0;
    return a.preRelease.empty() ? 1 : -1;  // the release after its pre-releases
  }
  for (std::size_t i = 0; i < a.preRelease.size() && i < b.preRelease.size(); ++i) {
    if (const int order = CompareIdentifiers(a.preRelease[i], b.preRelease[i]); order != 0) return order;
  }
  if (a.preRelease.size() == b.preRelease.size()) return 0;
  return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

}  // namespace flashgate
