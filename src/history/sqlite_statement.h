// SPDX-License-Identifier: Apache-2.0
// A prepared SQLite statement, finalised when it goes: the history's and the pools' queries.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace flashgate {

// Owns one prepared statement from construction to destruction; copying is off, so it is finalised
// just once. A caller checks Ok(), binds, steps Get() with sqlite3_step itself, and reads columns
// once that gives SQLITE_ROW. Parameters are numbered from 1 and columns from 0, as in SQLite. The
// binds drop SQLite's result code, so the indexes must match the SQL.
class CStatement {
 public:
  CStatement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) == SQLITE_OK; }
  ~CStatement() { sqlite3_finalize(m_statement); }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;
  bool Ok() const { return m_ok; }
  sqlite3_stmt* Get() const { return m_statement; }
  // SQLITE_TRANSIENT has SQLite copy the text during the call, so a temporary string can be bound.
  void Bind(int index, const std::string& text) { sqlite3_bind_text(m_statement, index, text.c_str(), -1, SQLITE_TRANSIENT); }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(m_statement, index, value); }
  void Bind(int index, const std::optional<int>& value) {
    if (value) {
      sqlite3_bind_int64(m_statement, index, *value);
    } else {
      sqlite3_bind_null(m_statement, index);
    }
  }
  void Bind(int index, const std::optional<double>& value) {
    if (value) {
      sqlite3_bind_double(m_statement, index, *value);
    } else {
      sqlite3_bind_null(m_statement, index);
    }
  }
  std::optional<double> OptionalDouble(int column) const {
    // NULL has to be asked about first: sqlite3_column_double would give 0.0 for it.
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(m_statement, column);
  }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
  bool m_ok = false;
};

}  // namespace flashgate
