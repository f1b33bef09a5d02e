// SPDX-License-Identifier: Apache-2.0
#include "history/unit_value_rows.h"

#include <fmt/format.h>

namespace flashgate {

void BindValue(CStatement& statement, const CUnitValue& value) {
  statement.Bind(1, value.pool);
  statement.Bind(2, static_cast<std::int64_t>(value.value));
  statement.Bind(3, static_cast<std::int64_t>(value.count));
  statement.Bind(4, value.unitKey);
  statement.Bind(5, value.unit);
  statement.Bind(6, value.product);
  statement.Bind(7, value.field);
  statement.Bind(8, value.station);
  statement.Bind(9, value.takenAt);
}

CUnitValue ReadValue(const CStatement& s) {
  CUnitValue value;
  value.pool = s.Text(0);
  value.value = static_cast<std::uint64_t>(sqlite3_column_int64(s.Get(), 1));
  value.count = static_cast<std::uint32_t>(sqlite3_column_int64(s.Get(), 2));
  value.unitKey = s.Text(3);
  value.unit = s.Text(4);
  value.product = s.Text(5);
  value.field = s.Text(6);
  value.station = s.Text(7);
  value.takenAt = s.Text(8);
  return value;
}

bool ReadValues(CStatement& query, std::vector<CUnitValue>& values) {
  values.clear();
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) values.push_back(ReadValue(query));
  return step == SQLITE_DONE;
}

std::string SqliteFailed(sqlite3* db, const std::string& path, const char* what) {
  return fmt::format("{}: {}: {}", path, what, db != nullptr ? sqlite3_errmsg(db) : "not open");
}

}  // namespace flashgate
