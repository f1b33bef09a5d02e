// SPDX-License-Identifier: Apache-2.0
// A history filter as the WHERE clauses of a query, for the station's SQLite and the line's
// PostgreSQL alike, so both find the same rows: each value a parameter, never written into the
// text of the query; a part of a unit matched in any case, its own %, _ and backslash as
// themselves.
#pragma once

#include <string>
#include <vector>

#include "history/history_row.h"

namespace flashgate {

enum class ESqlDialect { Sqlite, Postgres };

struct CFilterSql {
  std::string where;                // " WHERE TRUE AND ..."
  std::vector<std::string> values;  // the parameters, in order from the first
};

CFilterSql FilterSql(const CHistoryFilter& filter, ESqlDialect dialect);

}  // namespace flashgate
