// SPDX-License-Identifier: Apache-2.0
// A unit's value as a row of the station's SQLite history: the columns every table of values
// has, in one order, and their reading and binding.
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

#include "history/sqlite_statement.h"
#include "history/unit_pool.h"

namespace flashgate {

inline constexpr const char* kValueColumns = "pool, value, count, unit_key, unit, product, field, station, taken_at";

// Binds value's columns, in kValueColumns order, from parameter 1.
void BindValue(CStatement& statement, const CUnitValue& value);
CUnitValue ReadValue(const CStatement& statement);
// Every row the query gives; false where a step fails.
bool ReadValues(CStatement& query, std::vector<CUnitValue>& values);
// "PATH: what: SQLite's words".
std::string SqliteFailed(sqlite3* db, const std::string& path, const char* what);

}  // namespace flashgate
