// SPDX-License-Identifier: Apache-2.0
// A connection to the line's PostgreSQL through libpq, with its bounds, and what its statements
// take and give: the line's history and the line's pools use it alike.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "history/libpq_library.h"

namespace flashgate {

// What libpq says of an address it cannot read, without the quoted parts that repeat it.
std::string WithoutQuotes(const std::string& text);
// libpq's message on one line: its hints follow on lines of their own, indented.
std::string LibpqText(const char* text);

// A result, cleared when it goes.
class CResult {
 public:
  explicit CResult(PGresult* result) : m_result(result) {}
  ~CResult() { Libpq().PQclear(m_result); }
  CResult(const CResult&) = delete;
  CResult& operator=(const CResult&) = delete;
  PGresult* Get() const { return m_result; }
  bool Ok() const {
    const ExecStatusType status = Libpq().PQresultStatus(m_result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  std::string Text(int row, int column) const { return Libpq().PQgetvalue(m_result, row, column); }
  bool IsNull(int row, int column) const { return Libpq().PQgetisnull(m_result, row, column) != 0; }

 private:
  PGresult* m_result;
};

// Statement parameters as libpq takes them: text, or null.
class CParameters {
 public:
  void Add(const std::string& text) { m_values.emplace_back(text); }
  void Add(std::int64_t value) { m_values.emplace_back(std::to_string(value)); }
  void Add(double value) { m_values.emplace_back(fmt::format("{}", value)); }
  void Add(const std::optional<int>& value) {
    if (value) {
      m_values.emplace_back(std::to_string(*value));
    } else {
      m_values.emplace_back(std::nullopt);
    }
  }
  void Add(bool value) { m_values.emplace_back(value ? "true" : "false"); }
  std::size_t Count() const { return m_values.size(); }
  std::vector<const char*> Pointers() const {
    std::vector<const char*> pointers;
    for (const auto& value : m_values) pointers.push_back(value ? value->c_str() : nullptr);
    return pointers;
  }

 private:
  std::vector<std::optional<std::string>> m_values;
};


// A libpq connection. libpq's own connect_timeout does not cover the host lookup, which blocks:
// the connection is made on a thread of its own, and a caller waits for it only so long. A
// thread that outlives its caller's wait finishes its connection itself when it returns.
class CCentralConnection {
 public:
  CCentralConnection() = default;
  ~CCentralConnection();
  CCentralConnection(const CCentralConnection&) = delete;
  CCentralConnection& operator=(const CCentralConnection&) = delete;

  bool Connect(const std::string& address, std::string& error);
  PGconn* Get() const { return m_conn; }
  bool Execute(const char* sql, std::string& error) const;
  CResult Run(const std::string& sql, const CParameters& parameters) const;
  // The same, for a statement run many times on this connection: the server plans it once, by
  // name, the first time.
  CResult RunPrepared(const char* name, const char* sql, const CParameters& parameters);
  std::string Error() const;
  // The schema's version: 0 where none was made, -1 where it cannot be read.
  int SchemaVersion(std::string& error) const;

 private:
  PGconn* m_conn = nullptr;
  std::set<std::string> m_prepared;
};

}  // namespace flashgate
