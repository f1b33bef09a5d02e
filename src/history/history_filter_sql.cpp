// SPDX-License-Identifier: Apache-2.0
#include "history/history_filter_sql.h"

#include <fmt/format.h>

namespace flashgate {
namespace {

// The LIKE pattern, with a backslash as its escape, that finds part anywhere in a unit.
std::string UnitPartPattern(const std::string& part) {
  std::string pattern = "%";
  for (const char c : part) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

CFilterSql FilterSql(const CHistoryFilter& filter, ESqlDialect dialect) {
  CFilterSql sql{" WHERE TRUE", {}};
  const bool postgres = dialect == ESqlDialect::Postgres;
  // The next parameter: SQLite's "?", PostgreSQL's "$n".
  const auto parameter = [&](const std::string& value) {
    sql.values.push_back(value);
    return postgres ? fmt::format("${}", sql.values.size()) : std::string("?");
  };
  const auto where = [&](const char* column, const std::string& value) {
    if (!value.empty()) sql.where += fmt::format(" AND {} = {}", column, parameter(value));
  };
  where("device", filter.device);
  where("unit", filter.unit);
  where("outcome", filter.outcome);
  where("state", filter.state);
  if (!filter.since.empty()) sql.where += " AND started_at >= " + parameter(filter.since);
  where("file_sha256", filter.fileSha256);
  where("product", filter.product);
  if (!filter.station.empty()) sql.where += " AND COALESCE(NULLIF(station, ''), host) = " + parameter(filter.station);
  // SQLite's LIKE ignores the case of ASCII letters; PostgreSQL's ILIKE does the same.
  if (!filter.unitPart.empty()) {
    sql.where += fmt::format(" AND unit {} {} ESCAPE '\\'", postgres ? "ILIKE" : "LIKE",
                             parameter(UnitPartPattern(filter.unitPart)));
  }
  if (!filter.outcomes.empty()) {
    sql.where += " AND outcome IN (";
    for (std::size_t i = 0; i < filter.outcomes.size(); ++i) {
      sql.where += (i == 0 ? "" : ", ") + parameter(filter.outcomes[i]);
    }
    sql.where += ")";
  }
  return sql;
}

}  // namespace flashgate
