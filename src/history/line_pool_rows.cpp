// SPDX-License-Identifier: Apache-2.0
#include "history/line_pool_rows.h"

#include <algorithm>

#include "history/libpq_library.h"

namespace flashgate {

// Turns rows of the line's PostgreSQL into pools and values, and a value back into statement
// parameters. Columns are read by position, so the readers here must change together with
// kLinePoolQuery and kLineValueColumns. Numbers pass through LineNumber, which reads SQL null as 0
// and throws where the text is no number. LockLinePool expects a transaction already begun,
// because its row lock lasts only as long as that does. CLineTransaction provides one: Begin, the
// statements, then Commit, with a rollback on any way out before Commit.
std::uint64_t LineNumber(const CResult& result, int row, int column) {
  return result.IsNull(row, column) ? 0 : static_cast<std::uint64_t>(std::stoll(result.Text(row, column)));
}

CPool ReadLinePool(const CResult& result, int row) {
  CPool pool;
  pool.name = result.Text(row, 0);
  // A kind this build does not know is read as Number instead of failing the row.
  pool.kind = PoolKindNamed(result.Text(row, 1)).value_or(EPoolKind::Number);
  pool.first = LineNumber(result, row, 2);
  pool.last = LineNumber(result, row, 3);
  pool.used = LineNumber(result, row, 4);
  // Column 5 is null while the pool has neither values nor reservations, and then giving starts at
  // first. Otherwise GREATEST skips a null side: a value 100 with count 4 and a reservation 110 to
  // 119 give max(104, 120) = 120.
  pool.next = result.IsNull(row, 5) ? pool.first : std::max(pool.first, LineNumber(result, row, 5));
  return pool;
}

CUnitValue ReadLineValue(const CResult& result, int row) {
  CUnitValue value;
  value.pool = result.Text(row, 0);
  value.value = LineNumber(result, row, 1);
  value.count = static_cast<std::uint32_t>(LineNumber(result, row, 2));
  value.unitKey = result.Text(row, 3);
  value.unit = result.Text(row, 4);
  value.product = result.Text(row, 5);
  value.field = result.Text(row, 6);
  value.station = result.Text(row, 7);
  value.takenAt = result.Text(row, 8);
  return value;
}

std::vector<CUnitValue> ReadLineValues(const CResult& result) {
  std::vector<CUnitValue> values;
  for (int row = 0; row < Libpq().PQntuples(result.Get()); ++row) values.push_back(ReadLineValue(result, row));
  return values;
}

// KeepConflict appends its reason after these nine, so it becomes $10; a column added here shifts
// that number too.
CParameters LineValueParameters(const CUnitValue& value) {
  CParameters parameters;
  parameters.Add(value.pool);
  parameters.Add(static_cast<std::int64_t>(value.value));
  parameters.Add(static_cast<std::int64_t>(value.count));
  parameters.Add(value.unitKey);
  parameters.Add(value.unit);
  parameters.Add(value.product);
  parameters.Add(value.field);
  parameters.Add(value.station);
  parameters.Add(value.takenAt);
  return parameters;
}

bool LockLinePool(const CCentralConnection& db, const std::string& name, CPool& pool, bool& found, std::string& error) {
  CParameters parameters;
  parameters.Add(name);
  if (!db.Run("SELECT name FROM pools WHERE name = $1 FOR UPDATE", parameters).Ok()) {
    error = db.Error();
    return false;
  }
  // Read in a second statement on purpose: at PostgreSQL's default isolation each statement sees
  // what was committed before it began, so the sums include whatever the previous holder of the
  // lock wrote.
  const CResult result = db.Run(std::string(kLinePoolQuery) + " WHERE name = $1", parameters);
  if (!result.Ok()) {
    error = db.Error();
    return false;
  }
  // A pool that does not exist is no error: the call returns true with found false and leaves pool
  // as it was.
  found = Libpq().PQntuples(result.Get()) > 0;
  if (found) pool = ReadLinePool(result, 0);
  return true;
}

CLineTransaction::~CLineTransaction() {
  std::string ignored;
  // m_open is set only by a BEGIN that succeeded and cleared by Commit, so nothing is sent where
  // no transaction is open. A destructor has no one to tell, so the error is dropped.
  if (m_open) m_db.Execute("ROLLBACK", ignored);
}

bool CLineTransaction::Begin(std::string& error) { return m_open = m_db.Execute("BEGIN", error); }

bool CLineTransaction::Commit(std::string& error) {
  // Cleared first, so the destructor sends no second ROLLBACK after a failed COMMIT; the one below
  // goes to its own string, and error keeps COMMIT's words.
  m_open = false;
  if (m_db.Execute("COMMIT", error)) return true;
  std::string ignored;
  m_db.Execute("ROLLBACK", ignored);
  return false;
}

}  // namespace flashgate
