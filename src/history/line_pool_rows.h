// SPDX-License-Identifier: Apache-2.0
// The line's pools and values as rows of its PostgreSQL: the queries and columns the pools'
// takes, reservations and settlements share, and a transaction rolled back unless committed.
#pragma once

#include <string>
#include <vector>

#include "history/central_connection.h"
#include "history/unit_pool.h"

namespace flashgate {

inline constexpr const char* kLineValueColumns = "pool, value, count, unit_key, unit, product, field, station, taken_at";
// Every pool's range, what it gave and the first value it has neither given nor reserved.
inline constexpr const char* kLinePoolQuery =
    "SELECT name, kind, first, last, (SELECT COALESCE(SUM(count), 0) FROM unit_values WHERE pool = pools.name), "
    "GREATEST((SELECT MAX(value + count) FROM unit_values WHERE pool = pools.name), "
    "(SELECT MAX(last + 1) FROM pool_reservations WHERE pool = pools.name)) FROM pools";

std::uint64_t LineNumber(const CResult& result, int row, int column);
CPool ReadLinePool(const CResult& result, int row);
CUnitValue ReadLineValue(const CResult& result, int row);
std::vector<CUnitValue> ReadLineValues(const CResult& result);
// value's columns, in kLineValueColumns order, as $1 to $9.
CParameters LineValueParameters(const CUnitValue& value);
// The pool named, its row locked until the caller's transaction ends; found false where the
// line has none. False with the server's words.
bool LockLinePool(const CCentralConnection& db, const std::string& name, CPool& pool, bool& found, std::string& error);

class CLineTransaction {
 public:
  explicit CLineTransaction(const CCentralConnection& db) : m_db(db) {}
  ~CLineTransaction();
  CLineTransaction(const CLineTransaction&) = delete;
  CLineTransaction& operator=(const CLineTransaction&) = delete;
  bool Begin(std::string& error);
  bool Commit(std::string& error);

 private:
  const CCentralConnection& m_db;
  bool m_open = false;
};

}  // namespace flashgate
