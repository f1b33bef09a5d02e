// SPDX-License-Identifier: Apache-2.0
#include "run/downgrade_check.h"

#include <fmt/format.h>

#include "history/history_store.h"
#include "release/semver.h"

namespace flashgate {

// An empty return means no objection, which includes a version that does not parse and a history
// that cannot be read; neither blocks programming.
std::optional<std::string> DowngradeRefusal(const std::string& historyPath, const CDeviceResult& result) {
  const auto wanted = CSemVer::Parse(result.release.firmwareVersion);
  if (result.unit.empty() || !wanted) return std::nullopt;
  CHistoryFilter filter;
  filter.unit = result.unit;
  filter.product = result.release.product;
  filter.outcomes = {"verified", "up_to_date"};
  CHistoryStore store;
  std::string error;
  std::vector<CHistoryRow> rows;
  if (!store.OpenForReading(historyPath, error) || !store.Query(filter, rows, error)) return std::nullopt;
  const CHistoryRow* highest = nullptr;
  std::optional<CSemVer> highestVersion;
  for (const CHistoryRow& row : rows) {
    const auto version = CSemVer::Parse(row.firmwareVersion);
    // Versions are compared parsed, so 1.10.0 ranks above 1.9.0, and rows whose version does not
    // parse are skipped. The highest counts, not the latest: after an allowed downgrade from 1.4.0
    // to 1.3.0, programming 1.3.0 again is still refused.
    if (version && (!highestVersion || Compare(*version, *highestVersion) > 0)) {
      highest = &row;
      highestVersion = version;
    }
  }
  // The null test must come first, as highestVersion is empty when no row qualified. An equal
  // version passes, so a unit can be programmed again with what it has.
  if (highest == nullptr || Compare(*highestVersion, *wanted) <= 0) return std::nullopt;
  return fmt::format("unit {} got {} {} on {} ({}), and this release is {}, lower: nothing was sent; "
                     "--allow-downgrade programs it all the same",
                     result.unit, highest->product, highest->firmwareVersion, highest->startedAt, highest->outcome,
                     result.release.firmwareVersion);
}

}  // namespace flashgate
