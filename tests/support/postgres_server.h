// SPDX-License-Identifier: Apache-2.0
// A PostgreSQL server of the test's own: a fresh cluster in a folder of its own under /tmp,
// listening only on a Unix socket there, so tests that run at once never meet on a port. Debian
// keeps the server's programs out of the PATH, and initdb and pg_ctl refuse to run as root (as
// CI runs): then they run as the postgres user, who owns the folder. Stopped and removed when
// it goes.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "history/libpq_library.h"

namespace flashgate::test {

inline constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";

class CPostgresServer {
 public:
  CPostgresServer() = default;
  CPostgresServer(const CPostgresServer&) = delete;
  CPostgresServer& operator=(const CPostgresServer&) = delete;
  ~CPostgresServer() {
    if (m_started) Control({"stop", "-m", "immediate"});
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder + "-out", ignored);
  }

  // Before Start: how many clients at once (50 unless told; a line's benchmark needs more).
  void SetMaxConnections(int connections) { m_maxConnections = connections; }
  // False with why: the server's programs are missing (a test skips then), or it did not start.
  bool Start(std::string& why) {
    if (!std::filesystem::exists(std::string(kPostgresBin) + "/initdb")) {
      why = std::string("no PostgreSQL server here (") + kPostgresBin + "/initdb): scripts/setup installs it";
      return false;
    }
    char folder[] = "/tmp/flashgate-pg-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      why = "cannot make a folder under /tmp";
      return false;
    }
    m_folder = folder;
    if (::geteuid() == 0) {
      const passwd* postgres = ::getpwnam("postgres");
      if (postgres == nullptr || ::chown(folder, postgres->pw_uid, postgres->pw_gid) != 0) {
        why = "running as root, and there is no postgres user to run the server as (postgresql-common makes it)";
        return false;
      }
      m_asUser = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    const CProcessResult made = Run(As({std::string(kPostgresBin) + "/initdb", "-D", m_folder + "/data", "-A", "trust",
                                        "-U", "flashgate", "--no-sync", "--no-locale", "-E", "UTF8"}),
                                    Scratch(), std::chrono::seconds(120));
    if (made.exitCode != 0) {
      why = "initdb failed: " + made.err + made.out;
      return false;
    }
    return StartAgain(why);
  }

  // After Stop: the same cluster, the same rows.
  bool StartAgain(std::string& why) {
    const CProcessResult started =
        Control({"start", "-l", m_folder + "/server.log", "-o",
                 "-k " + m_folder + " -c listen_addresses='' -c fsync=off -c max_connections=" +
                     std::to_string(m_maxConnections)});
    m_started = started.exitCode == 0;
    if (!m_started) why = "pg_ctl start failed: " + started.err + started.out;
    return m_started;
  }

  void Stop() {
    Control({"stop", "-m", "fast"});
    m_started = false;
  }

  // A libpq connection string to the server's database.
  std::string Address() const { return "host=" + m_folder + " dbname=postgres user=flashgate"; }
  std::string Uri() const { return "postgresql://flashgate@/postgres?host=" + m_folder; }

  // Runs sql; the first column of each row, as text. An error fails the test that asked.
  std::vector<std::string> Sql(const std::string& sql, std::string* error = nullptr) const {
    std::vector<std::string> column;
    std::string why;
    const CLibpq* pq = LoadLibpq(why);
    if (pq == nullptr) {
      if (error != nullptr) *error = why;
      return column;
    }
    const std::string address = Address();
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {address.c_str(), nullptr};
    PGconn* conn = pq->PQconnectdbParams(keys, values, 1);
    PGresult* result = pq->PQexec(conn, sql.c_str());
    const ExecStatusType status = pq->PQresultStatus(result);
    if (status == PGRES_TUPLES_OK) {
      for (int r = 0; r < pq->PQntuples(result); ++r) column.emplace_back(pq->PQgetvalue(result, r, 0));
    } else if (status != PGRES_COMMAND_OK && error != nullptr) {
      *error = pq->PQerrorMessage(conn);
    }
    pq->PQclear(result);
    pq->PQfinish(conn);
    return column;
  }

 private:
  std::vector<std::string> As(std::vector<std::string> command) const {
    command.insert(command.begin(), m_asUser.begin(), m_asUser.end());
    return command;
  }

  CProcessResult Control(std::vector<std::string> arguments) const {
    std::vector<std::string> command = {std::string(kPostgresBin) + "/pg_ctl", "-D", m_folder + "/data", "-w", "-t", "90"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(As(command), Scratch(), std::chrono::seconds(120));
  }

  // The captured output of the server's programs, in a folder the test process may write.
  std::string Scratch() const {
    const std::string scratch = m_folder + "-out";
    std::filesystem::create_directories(scratch);
    return scratch;
  }

  int m_maxConnections = 50;
  std::string m_folder;
  std::vector<std::string> m_asUser;
  bool m_started = false;
};

}  // namespace flashgate::test

// A server of the test's own, started; the test is skipped, saying why, where none can be.
#define START_POSTGRES(server)                      \
  ::flashgate::test::CPostgresServer server;        \
  do {                                              \
    std::string whyNot;                             \
    if (!server.Start(whyNot)) GTEST_SKIP() << whyNot; \
  } while (false)
