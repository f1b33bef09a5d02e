// SPDX-License-Identifier: Apache-2.0
#include "station/downgrade_check.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "history/history_store.h"
#include "platform/utf8.h"
#include "release/semver.h"

namespace flashgate {

// Decides whether a named unit may get a release, by looking through the runs the station's
// history holds for that unit and product that ended verified or up to date. The highest version
// among them is compared with the release's, and a strictly higher one gives a refusal. An
// unreadable history refuses as well, while a history that does not exist yet passes. The text for
// units without an identity is made apart from this, from the target list alone, because such
// units leave the check before the history is opened.
std::optional<CUnitRefusal> DowngradeRefusal(const std::string& historyPath, const CDeviceResult& result,
                                             std::optional<CHigherVersion>* higher) {
  const auto wanted = CSemVer::Parse(result.release.firmwareVersion);
  // Both are needed to compare: rows are found by unit, and a version that does not parse has no
  // order. Without either, the release goes ahead unchecked.
  if (result.unit.empty() || !wanted) return std::nullopt;
  std::error_code failure;
  // Nothing recorded here yet: no unit got anything, so nothing is lowered.
  if (!std::filesystem::exists(platform::PathFromUtf8(historyPath), failure) && !failure) return std::nullopt;
  // Failed runs are left out, so a higher version that was tried but never confirmed does not
  // block a lower one.
  CHistoryFilter filter;
  filter.unit = result.unit;
  filter.product = result.release.product;
  filter.outcomes = {"verified", "up_to_date"};
  CHistoryStore store;
  std::string error;
  std::vector<CHistoryRow> rows;
  if (!store.OpenForReading(historyPath, error) || !store.Query(filter, rows, error)) {
    return CUnitRefusal{fmt::format("unit {}: the history cannot be read ({}), so whether it got a higher firmware "
                                    "version than {} cannot be told: nothing was sent; --allow-downgrade programs it "
                                    "all the same",
                                    result.unit, error, result.release.firmwareVersion),
                        ERunOutcome::LocalFailure};
  }
  // Versions are compared parsed, not as text: of 1.9.0, 1.10.0 and 1.2.0 the highest is 1.10.0,
  // where text order would pick 1.9.0. Rows whose version does not parse are passed over, and
  // among equal versions the first row read is kept. The pointer goes into rows, which must stay
  // unchanged until the texts are made.
  const CHistoryRow* highest = nullptr;
  std::optional<CSemVer> highestVersion;
  for (const CHistoryRow& row : rows) {
    const auto version = CSemVer::Parse(row.firmwareVersion);
    if (version && (!highestVersion || Compare(*version, *highestVersion) > 0)) {
      highest = &row;
      highestVersion = version;
    }
  }
  // An equal version passes, so a unit can be programmed again with what it has. The caller's
  // higher is written only past this line.
  if (highest == nullptr || Compare(*highestVersion, *wanted) <= 0) return std::nullopt;
  if (higher != nullptr) {
    *higher = CHigherVersion{result.unit, highest->product, highest->firmwareVersion, highest->startedAt,
                             highest->outcome, result.release.firmwareVersion};
  }
  return CUnitRefusal{fmt::format("unit {} got {} {} on {} ({}), and this release is {}, lower: nothing was sent; "
                                  "--allow-downgrade programs it all the same",
                                  result.unit, highest->product, highest->firmwareVersion, highest->startedAt,
                                  highest->outcome, result.release.firmwareVersion),
                      ERunOutcome::InvalidInput};
}

// Names the first target without a unit and counts the others: three of them, the first shown as
// A, give "A and 2 more".
std::string NoDowngradeCheckText(const std::vector<CTarget>& targets) {
  std::size_t unnamed = 0;
  std::string first;
  for (const CTarget& target : targets) {
    if (!target.unit.empty()) continue;
    if (unnamed++ == 0) first = target.text;
  }
  if (unnamed == 0) return {};
  const std::string which = unnamed == 1 ? first : fmt::format("{} and {} more", first, unnamed - 1);
  return fmt::format("{}: no unit identity (--unit, or a serial in the list), so no downgrade check could be made: an "
                     "address names no unit",
                     which);
}

}  // namespace flashgate
