// SPDX-License-Identifier: Apache-2.0
#include "history/central_connection.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "history/central_history.h"

namespace flashgate {

// What libpq says of an address it cannot read, without the quoted parts that repeat it.
std::string WithoutQuotes(const std::string& text) {
  // A match runs from one quote to the next, so an opening quote that is never closed stays as it
  // is, with its text.
  static const std::regex kQuoted("\"[^\"]*\"");
  std::string plain = std::regex_replace(text, kQuoted, "\"...\"");
  while (!plain.empty() && (plain.back() == '\n' || plain.back() == ' ')) plain.pop_back();
  return plain;
}

// libpq's message on one line: its hints follow on lines of their own, indented.
std::string LibpqText(const char* text) {
  static const std::regex kLineBreak("\\s*\\n\\s*");
  // Null reads as empty. "a\n\tb\n" becomes "a b ", and the loop below takes off the last space.
  std::string message = std::regex_replace(text != nullptr ? text : "", kLineBreak, " ");
  while (!message.empty() && message.back() == ' ') message.pop_back();
  return message;
}

CCentralConnection::~CCentralConnection() { Libpq().PQfinish(m_conn); }

bool CCentralConnection::Connect(const std::string& address, std::string& error) {
  // Shared by the caller and the connecting thread, and freed by whichever lets go last. The mutex
  // guards finished, abandoned and conn, so exactly one side ends up owning the connection.
  struct CAttempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    PGconn* conn = nullptr;
  };
  auto attempt = std::make_shared<CAttempt>();
  const std::string connectTimeout = std::to_string(kCentralConnectBound.count());
  // Captures are copies: the detached thread may still be running after Connect has returned and
  // its arguments are gone.
  std::thread([attempt, address, connectTimeout] {
    // Flashgate's bounds first, so that an address that sets its own keeps them.
    const char* keys[] = {"connect_timeout", "tcp_user_timeout", "keepalives_idle", "application_name",
                          "dbname", nullptr};
    // tcp_user_timeout is in milliseconds, connect_timeout in seconds.
    const std::string userTimeout = std::to_string(kCentralStatementBound.count() * 1000);
    const char* values[] = {connectTimeout.c_str(), userTimeout.c_str(), "10", "flashgate", address.c_str(), nullptr};
    // The 1 has libpq expand dbname as a whole connection string or URI. Later keywords override
    // earlier ones, which is why the address stands last.
    PGconn* conn = Libpq().PQconnectdbParams(keys, values, 1);
    std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
      Libpq().PQfinish(conn);
      return;
    }
    attempt->conn = conn;
    attempt->finished = true;
    attempt->done.notify_all();
  }).detach();
  std::unique_lock lock(attempt->mutex);
  // The host lookup and every address libpq tries: a little beyond its own time-out.
  const auto bound = kCentralConnectBound * 2 + std::chrono::seconds(1);
  if (!attempt->done.wait_for(lock, bound, [&] { return attempt->finished; })) {
    // Set with the lock held again after the wait, so the thread either finished before this or
    // sees the flag and closes its own connection.
    attempt->abandoned = true;
    error = fmt::format("no answer within {} s (the server's host name could not be looked up, or the server is "
                        "not reachable)",
                        bound.count());
    return false;
  }
  // Owned from here on, even when the connection failed: the destructor finishes it.
  m_conn = attempt->conn;
  if (m_conn == nullptr || Libpq().PQstatus(m_conn) != CONNECTION_OK) {
    error = m_conn == nullptr ? "out of memory" : LibpqText(Libpq().PQerrorMessage(m_conn));
    return false;
  }
  // The server's notices (a table that exists already, say) are not the operator's business.
  Libpq().PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
  const std::string bounds = fmt::format("SET statement_timeout = {}", kCentralStatementBound.count() * 1000);
  return Execute(bounds.c_str(), error);
}


bool CCentralConnection::Execute(const char* sql, std::string& error) const {
  // PQexec takes several statements separated by semicolons, as the migration steps need, and
  // stops at the first that fails.
  CResult result(Libpq().PQexec(m_conn, sql));
  if (result.Ok()) return true;
  error = LibpqText(Libpq().PQerrorMessage(m_conn));
  return false;
}

CResult CCentralConnection::Run(const std::string& sql, const CParameters& parameters) const {
  // These point into parameters' own strings, which must outlive the call; a null pointer is an
  // SQL NULL.
  const std::vector<const char*> values = parameters.Pointers();
  return CResult(Libpq().PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                      nullptr, nullptr, 0));
}

// Once name is prepared, sql is not looked at again, so a name must stand for one statement only.
CResult CCentralConnection::RunPrepared(const char* name, const char* sql, const CParameters& parameters) {
  const std::vector<const char*> values = parameters.Pointers();
  if (!m_prepared.contains(name)) {
    // A statement prepared once stays so for the connection, whatever its transaction did.
    PGresult* prepared = Libpq().PQprepare(m_conn, name, sql, static_cast<int>(values.size()), nullptr);
    // The failed result goes to the caller, whose Ok() is then false; name is not recorded, so the
    // next call prepares again.
    if (Libpq().PQresultStatus(prepared) != PGRES_COMMAND_OK) return CResult(prepared);
    Libpq().PQclear(prepared);
    m_prepared.insert(name);
  }
  return CResult(Libpq().PQexecPrepared(m_conn, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
}

std::string CCentralConnection::Error() const { return LibpqText(Libpq().PQerrorMessage(m_conn)); }

int CCentralConnection::SchemaVersion(std::string& error) const {
  // to_regclass gives NULL for a missing table instead of an error, which would abort the
  // transaction Migrate calls this in.
  CResult exists(Libpq().PQexec(m_conn, "SELECT to_regclass('flashgate_schema') IS NOT NULL"));
  if (!exists.Ok()) {
    error = Error();
    return -1;
  }
  if (exists.Text(0, 0) != "t") return 0;
  CResult version(Libpq().PQexec(m_conn, "SELECT version FROM flashgate_schema"));
  if (!version.Ok()) {
    error = Error();
    return -1;
  }
  // An empty table counts as version 0: Migrate creates it first and reads the version before it
  // stores one.
  return Libpq().PQntuples(version.Get()) == 0 ? 0 : std::stoi(version.Text(0, 0));
}

}  // namespace flashgate
