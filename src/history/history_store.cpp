// SPDX-License-Identifier: Apache-2.0
#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "history/history_filter_sql.h"
#include "history/row_content_digest.h"
#include "history/sqlite_statement.h"

namespace flashgate {
namespace {

// A writer waits this long for another to finish before its write fails.
constexpr int kBusyTimeoutMs = 10000;

// Step i brings a file at schema version i to version i + 1. Steps are only ever added.
constexpr const char* kMigrations[] = {
    // 1: the table of runs.
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " state TEXT NOT NULL,"
    " started_at TEXT NOT NULL,"
    " elapsed_s REAL,"
    " phases TEXT,"
    " host TEXT, user TEXT, tool_version TEXT,"
    " command TEXT NOT NULL, device TEXT NOT NULL, unit TEXT,"
    " version TEXT,"
    " file TEXT, file_sha256 TEXT, crc TEXT, range_start TEXT, range_length INTEGER,"
    " outcome TEXT, exit_code INTEGER, device_crc TEXT, reason TEXT, resends INTEGER)",
    // 2: the filters of `flashgate history` find their rows without reading the whole table.
    "CREATE INDEX runs_unit ON runs(unit);"
    "CREATE INDEX runs_device ON runs(device);"
    "CREATE INDEX runs_started_at ON runs(started_at);"
    "CREATE INDEX runs_file_sha256 ON runs(file_sha256)",
    // 3: the process that wrote a row, so a run still under way is told from one that never ended.
    "ALTER TABLE runs ADD COLUMN pid INTEGER",
    // 4: the outbox of the line's history: when a row was sent there (none: not yet), and the
    // station's identity, a random one of its own, which keys its rows there.
    "ALTER TABLE runs ADD COLUMN sent_at TEXT;"
    "CREATE INDEX runs_unsent ON runs(id) WHERE sent_at IS NULL;"
    "CREATE TABLE station (identity TEXT NOT NULL);"
    "INSERT INTO station (identity) VALUES (lower(hex(randomblob(16))))",
    // 5: what a release file released: its product, firmware version and signing key.
    "ALTER TABLE runs ADD COLUMN product TEXT;"
    "ALTER TABLE runs ADD COLUMN firmware_version TEXT;"
    "ALTER TABLE runs ADD COLUMN release_key TEXT",
    // 6: which release it was, by its signed manifest's SHA-256 (file_sha256 stays the HEX text's).
    "ALTER TABLE runs ADD COLUMN release_sha256 TEXT",
    // 7: each unit's own data: what a run wrote (unit_data, JSON) and its image's CRC; the
    // station's pools and the values each unit was given from them, once and for ever.
    "ALTER TABLE runs ADD COLUMN unit_data TEXT;"
    "ALTER TABLE runs ADD COLUMN unit_crc TEXT;"
    "ALTER TABLE runs ADD COLUMN unit_data_found TEXT;"
    "CREATE TABLE pools (name TEXT PRIMARY KEY, kind TEXT NOT NULL, first INTEGER NOT NULL, last INTEGER NOT NULL,"
    " created_at TEXT NOT NULL);"
    "CREATE TABLE unit_values (pool TEXT NOT NULL REFERENCES pools(name), value INTEGER NOT NULL,"
    " count INTEGER NOT NULL, unit_key TEXT NOT NULL, unit TEXT NOT NULL, product TEXT NOT NULL, field TEXT NOT NULL,"
    " station TEXT NOT NULL, taken_at TEXT NOT NULL, UNIQUE (pool, value), UNIQUE (pool, unit_key));"
    "CREATE INDEX unit_values_unit ON unit_values(unit_key)",
    // 8: what the line's pools gave this station's units, and the pools as last seen: a unit
    // that has its values is programmed with them while the line's server cannot be reached. The
    // blocks the line reserved for this station (next: the first not given yet), and the values
    // given from them while the server could not be reached (reserved = 1 until the line has
    // them).
    "CREATE TABLE line_pools (name TEXT PRIMARY KEY, kind TEXT NOT NULL, first INTEGER NOT NULL,"
    " last INTEGER NOT NULL);"
    "CREATE TABLE line_values (pool TEXT NOT NULL, value INTEGER NOT NULL, count INTEGER NOT NULL,"
    " unit_key TEXT NOT NULL, unit TEXT NOT NULL, product TEXT NOT NULL, field TEXT NOT NULL, station TEXT NOT NULL,"
    " taken_at TEXT NOT NULL, reserved INTEGER NOT NULL DEFAULT 0, UNIQUE (pool, unit_key));"
    "CREATE TABLE line_reservations (pool TEXT NOT NULL, first INTEGER NOT NULL, last INTEGER NOT NULL,"
    " next INTEGER NOT NULL, reserved_at TEXT NOT NULL, UNIQUE (pool, first))",
    // 9: the station's name, where one was set: two stations on one host are told apart by it.
    "ALTER TABLE runs ADD COLUMN station TEXT",
    // 10: how long the device took to answer the erase and the first verify, which times the
    // first requests of the next runs; the index finds the latest such runs at once.
    "ALTER TABLE runs ADD COLUMN erase_answer_ms REAL;"
    "ALTER TABLE runs ADD COLUMN verify_answer_ms REAL;"
    "ALTER TABLE runs ADD COLUMN verify_answer_length INTEGER;"
    "CREATE INDEX runs_answer_times ON runs(id) WHERE erase_answer_ms IS NOT NULL OR verify_answer_ms IS NOT NULL",
    // 11: each row's content digest as the line keys it, worked out once when the row is written
    // rather than for every row of each sync; NULL for the rows before (a sync works theirs out).
    "ALTER TABLE runs ADD COLUMN content_sha256 TEXT",
};
static_assert(std::size(kMigrations) == CHistoryStore::kSchemaVersion);

constexpr const char* kColumns =
    "id, state, started_at, elapsed_s, phases, host, user, tool_version, command, device, unit, version, file, "
    "file_sha256, crc, range_start, range_length, outcome, exit_code, device_crc, reason, resends, pid, product, "
    "firmware_version, release_key, release_sha256, unit_data, unit_crc, unit_data_found, station, erase_answer_ms, "
    "verify_answer_ms, verify_answer_length, content_sha256";

// Binds every column of row but id, in kColumns order from parameter 1.
void BindRow(CStatement& statement, const CHistoryRow& row) {
  int i = 1;
  statement.Bind(i++, row.state);
  statement.Bind(i++, row.startedAt);
  statement.Bind(i++, row.elapsedS);
  statement.Bind(i++, row.phases);
  statement.Bind(i++, row.host);
  statement.Bind(i++, row.user);
  statement.Bind(i++, row.toolVersion);
  statement.Bind(i++, row.command);
  statement.Bind(i++, row.device);
  statement.Bind(i++, row.unit);
  statement.Bind(i++, row.version);
  statement.Bind(i++, row.file);
  statement.Bind(i++, row.fileSha256);
  statement.Bind(i++, row.crc);
  statement.Bind(i++, row.rangeStart);
  statement.Bind(i++, row.rangeLength);
  statement.Bind(i++, row.outcome);
  statement.Bind(i++, row.exitCode);
  statement.Bind(i++, row.deviceCrc);
  statement.Bind(i++, row.reason);
  statement.Bind(i++, row.resends);
  statement.Bind(i++, row.pid);
  statement.Bind(i++, row.product);
  statement.Bind(i++, row.firmwareVersion);
  statement.Bind(i++, row.releaseKey);
  statement.Bind(i++, row.releaseSha256);
  statement.Bind(i++, row.unitData);
  statement.Bind(i++, row.unitCrc);
  statement.Bind(i++, row.unitDataFound);
  statement.Bind(i++, row.station);
  statement.Bind(i++, row.eraseAnswerMs);
  statement.Bind(i++, row.verifyAnswerMs);
  statement.Bind(i++, row.verifyAnswerLength);
  statement.Bind(i++, RowContentSha256(row));
}

// The parameter of a row's id in an update: after every other column.
constexpr int kIdParameter = 35;

CHistoryRow ReadRow(const CStatement& s) {
  sqlite3_stmt* st = s.Get();
  CHistoryRow row;
  int i = 0;
  row.id = sqlite3_column_int64(st, i++);
  row.state = s.Text(i++);
  row.startedAt = s.Text(i++);
  row.elapsedS = sqlite3_column_double(st, i++);
  row.phases = s.Text(i++);
  row.host = s.Text(i++);
  row.user = s.Text(i++);
  row.toolVersion = s.Text(i++);
  row.command = s.Text(i++);
  row.device = s.Text(i++);
  row.unit = s.Text(i++);
  row.version = s.Text(i++);
  row.file = s.Text(i++);
  row.fileSha256 = s.Text(i++);
  row.crc = s.Text(i++);
  row.rangeStart = s.Text(i++);
  row.rangeLength = sqlite3_column_int64(st, i++);
  row.outcome = s.Text(i++);
  if (sqlite3_column_type(st, i) != SQLITE_NULL) row.exitCode = sqlite3_column_int(st, i);
  ++i;
  row.deviceCrc = s.Text(i++);
  row.reason = s.Text(i++);
  row.resends = sqlite3_column_int64(st, i++);
  row.pid = sqlite3_column_int64(st, i++);
  row.product = s.Text(i++);
  row.firmwareVersion = s.Text(i++);
  row.releaseKey = s.Text(i++);
  row.releaseSha256 = s.Text(i++);
  row.unitData = s.Text(i++);
  row.unitCrc = s.Text(i++);
  row.unitDataFound = s.Text(i++);
  row.station = s.Text(i++);
  row.eraseAnswerMs = s.OptionalDouble(i++);
  row.verifyAnswerMs = s.OptionalDouble(i++);
  row.verifyAnswerLength = sqlite3_column_int64(st, i++);
  row.contentSha256 = s.Text(i++);
  return row;
}

}  // namespace

CHistoryStore::~CHistoryStore() { sqlite3_close(m_db); }

bool CHistoryStore::Fail(const std::string& what, std::string& error) const {
  error = fmt::format("{}: {}: {}", m_path, what, m_db != nullptr ? sqlite3_errmsg(m_db) : "no database");
  return false;
}

bool CHistoryStore::Execute(const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = fmt::format("{}: {}", m_path, message != nullptr ? message : sqlite3_errmsg(m_db));
  sqlite3_free(message);
  return false;
}

// SQLite does not call the busy handler everywhere another connection can hold it up: the
// switch to the write-ahead log of a new file, and the first reads while another process makes
// the file, fail at once with "database is locked". Such a statement is tried again, a few
// milliseconds apart, within the busy timeout, so that many processes meeting at a new file
// all get in.
bool CHistoryStore::ExecuteWaiting(const char* sql, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  std::minstd_rand spread(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count()));
  while (true) {
    if (Execute(sql, error)) return true;
    const int code = sqlite3_extended_errcode(m_db) & 0xFF;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + spread() % 10));
  }
}

// The journal is a write-ahead log, switched once by whoever opens the file first.
bool CHistoryStore::UseWriteAheadLog(std::string& error) {
  {
    CStatement mode(m_db, "PRAGMA journal_mode");
    if (mode.Ok() && sqlite3_step(mode.Get()) == SQLITE_ROW && mode.Text(0) == "wal") return true;
  }
  return ExecuteWaiting("PRAGMA journal_mode=WAL", error);
}

int CHistoryStore::SchemaVersion() const {
  CStatement query(m_db, "PRAGMA user_version");
  if (query.Ok() && sqlite3_step(query.Get()) == SQLITE_ROW) return sqlite3_column_int(query.Get(), 0);
  return -1;
}

bool CHistoryStore::Open(const std::string& path, std::string& error, bool mustExist) {
  m_path = path;
  std::error_code failure;
  if (mustExist && !std::filesystem::exists(path, failure)) {
    error = fmt::format("{}: no run history there yet", path);
    return false;
  }
  if (const auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, failure);
    if (failure) {
      error = fmt::format("{}: cannot make its folder: {}", path, failure.message());
      return false;
    }
  }
  const bool existed = std::filesystem::exists(path, failure);
  const int flags = SQLITE_OPEN_READWRITE | (mustExist ? 0 : SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
    Fail("cannot open", error);
    Close();
    return false;
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // The write-ahead log and its index stay when the last writer closes, so an account that may
  // only read can always open the file (SQLite cannot make them for a reader).
  int persist = 1;
  sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  if (!UseWriteAheadLog(error) || !Migrate(error)) {
    Close();
    return false;
  }
  if (!existed) ShareWithTheFoldersGroup();
  return true;
}

void CHistoryStore::Close() {
  sqlite3_close(m_db);
  m_db = nullptr;
}

// A history made in a folder of a group (set-group-ID, as a station's shared history folder is
// set up) is the group's: every operator in it may write it, whatever their umask. SQLite gives
// the log and its index the main file's mode; those made already get it here.
void CHistoryStore::ShareWithTheFoldersGroup() {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::path file(m_path);
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if ((fs::status(folder, failure).permissions() & fs::perms::set_gid) == fs::perms::none || failure) return;
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    const fs::path one = m_path + suffix;
    if (fs::exists(one, failure)) fs::permissions(one, fs::perms::group_read | fs::perms::group_write, fs::perm_options::add, failure);
  }
}

bool CHistoryStore::OpenForReading(const std::string& path, std::string& error) {
  m_path = path;
  std::error_code failure;
  if (!std::filesystem::exists(path, failure)) {
    error = fmt::format("{}: no run history there yet", path);
    return false;
  }
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Fail("cannot open", error);
    Close();
    return false;
  }
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  const int version = SchemaVersion();
  if (version == kSchemaVersion) return true;
  Close();
  if (version > kSchemaVersion) {
    error = fmt::format("{}: written by a newer Flashgate (schema {}; this one knows up to {})", path, version,
                        kSchemaVersion);
    return false;
  }
  // An older file is brought forward by whoever may write it; a reader cannot.
  if (Open(path, error, true)) return true;
  error = version < 0 ? fmt::format("{} (an account that may only read needs the history's write-ahead log, {}-wal "
                                    "and {}-shm, which any Flashgate that writes the file keeps, to be there and "
                                    "readable)",
                                    error, path, path)
                      : fmt::format("{}: written by an older Flashgate (schema {}): open it once with write access, "
                                    "as any run does, to bring it forward",
                                    path, version);
  return false;
}

// A file of the current schema is only read. Otherwise under the write lock, so two processes
// opening a new file at once cannot both create it, and the version is read again there.
bool CHistoryStore::Migrate(std::string& error) {
  if (SchemaVersion() == kSchemaVersion) return true;
  if (!ExecuteWaiting("BEGIN IMMEDIATE", error)) return false;
  const int version = SchemaVersion();
  std::string ignored;
  if (version < 0) {
    Fail("cannot read its schema version", error);
    Execute("ROLLBACK", ignored);
    return false;
  }
  if (version > kSchemaVersion) {
    error = fmt::format("{}: written by a newer Flashgate (schema {}; this one knows up to {})", m_path, version,
                        kSchemaVersion);
    Execute("ROLLBACK", ignored);
    return false;
  }
  for (int step = version; step < kSchemaVersion; ++step) {
    if (!Execute(kMigrations[step], error)) {
      Execute("ROLLBACK", ignored);
      return false;
    }
  }
  const std::string setVersion = fmt::format("PRAGMA user_version = {}", kSchemaVersion);
  if (!Execute(setVersion.c_str(), error) || !Execute("COMMIT", error)) {
    Execute("ROLLBACK", ignored);
    return false;
  }
  return true;
}

// One row written under the write lock, committed whole or rolled back: the statement's
// parameters are the row's columns (and, for an update, its id last).
bool CHistoryStore::WriteRow(const char* sql, const CHistoryRow& row, bool update, std::string& error) {
  if (m_db == nullptr) return Fail("not open", error);
  if (!ExecuteWaiting("BEGIN IMMEDIATE", error)) return false;
  bool written = false;
  {
    CStatement statement(m_db, sql);
    if (statement.Ok()) {
      BindRow(statement, row);
      if (update) statement.Bind(kIdParameter, row.id);
      written = sqlite3_step(statement.Get()) == SQLITE_DONE && (!update || sqlite3_changes(m_db) == 1);
    }
  }
  if (!written) Fail(update ? "cannot complete its row" : "cannot write", error);
  if (written && Execute("COMMIT", error)) return true;
  std::string ignored;
  Execute("ROLLBACK", ignored);
  return false;
}

bool CHistoryStore::WriteLocked(const std::function<bool(std::string& error)>& work, std::string& error) {
  if (m_db == nullptr) return Fail("not open", error);
  if (!ExecuteWaiting("BEGIN IMMEDIATE", error)) return false;
  if (work(error) && Execute("COMMIT", error)) return true;
  std::string ignored;
  Execute("ROLLBACK", ignored);
  return false;
}

bool CHistoryStore::Insert(CHistoryRow& row, std::string& error) {
  if (!WriteRow("INSERT INTO runs (state, started_at, elapsed_s, phases, host, user, tool_version, command, device, "
                "unit, version, file, file_sha256, crc, range_start, range_length, outcome, exit_code, device_crc, "
                "reason, resends, pid, product, firmware_version, release_key, release_sha256, unit_data, unit_crc, unit_data_found, "
                "station, erase_answer_ms, verify_answer_ms, verify_answer_length, content_sha256) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                row, false, error)) {
    return false;
  }
  row.id = sqlite3_last_insert_rowid(m_db);
  return true;
}

bool CHistoryStore::Update(const CHistoryRow& row, std::string& error) {
  // A row that changes waits to be sent again.
  return WriteRow("UPDATE runs SET sent_at = NULL, state = ?, started_at = ?, elapsed_s = ?, phases = ?, host = ?, user = ?, "
                  "tool_version = ?, command = ?, device = ?, unit = ?, version = ?, file = ?, file_sha256 = ?, "
                  "crc = ?, range_start = ?, range_length = ?, outcome = ?, exit_code = ?, device_crc = ?, "
                  "reason = ?, resends = ?, pid = ?, product = ?, firmware_version = ?, release_key = ?, release_sha256 = ?, "
                  "unit_data = ?, unit_crc = ?, unit_data_found = ?, station = ?, erase_answer_ms = ?, "
                  "verify_answer_ms = ?, verify_answer_length = ?, content_sha256 = ? WHERE id = ?",
                  row, true, error);
}

bool CHistoryStore::Read(const std::string& sql, const std::vector<std::string>& values, std::vector<CHistoryRow>& rows,
                         std::string& error) const {
  CStatement query(m_db, sql.c_str());
  if (!query.Ok()) return Fail("cannot read", error);
  for (std::size_t i = 0; i < values.size(); ++i) query.Bind(static_cast<int>(i + 1), values[i]);
  rows.clear();
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) rows.push_back(ReadRow(query));
  if (step != SQLITE_DONE) return Fail("cannot read", error);
  const std::string station = StationIdentity();
  for (CHistoryRow& row : rows) row.stationId = station;
  return true;
}

bool CHistoryStore::Query(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error) const {
  if (m_db == nullptr) return Fail("not open", error);
  const CFilterSql where = FilterSql(filter, ESqlDialect::Sqlite);
  // The latest first, so a limit keeps the latest; handed out oldest first.
  std::string sql = fmt::format("SELECT {} FROM runs{} ORDER BY id DESC", kColumns, where.where);
  if (filter.limit > 0) sql += fmt::format(" LIMIT {}", filter.limit);
  if (!Read(sql, where.values, rows, error)) return false;
  std::reverse(rows.begin(), rows.end());
  return true;
}

// The database groups and picks: one pass over the rows, none of them copied but the last of each.
bool CHistoryStore::QueryLastOfEach(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows,
                                    std::string& error) const {
  if (m_db == nullptr) return Fail("not open", error);
  const CFilterSql where = FilterSql(filter, ESqlDialect::Sqlite);
  constexpr const char* kKey = "CASE WHEN unit = '' THEN 'address ' || device ELSE 'unit ' || unit END";
  const std::string sql = fmt::format(
      "SELECT {} FROM runs WHERE id IN (SELECT MAX(id) FROM runs{} AND file_sha256 != '' GROUP BY {}) ORDER BY {}",
      kColumns, where.where, kKey, kKey);
  return Read(sql, where.values, rows, error);
}

std::string CHistoryStore::StationIdentity() const {
  if (m_db == nullptr) return {};
  CStatement query(m_db, "SELECT identity FROM station LIMIT 1");
  if (query.Ok() && sqlite3_step(query.Get()) == SQLITE_ROW) return query.Text(0);
  return {};
}

bool CHistoryStore::QueryAnswerTimes(std::size_t limit, std::vector<CHistoryRow>& rows, std::string& error) const {
  if (m_db == nullptr) return Fail("not open", error);
  // The condition is the index's own, so the latest are read from its end.
  const std::string sql = fmt::format(
      "SELECT version, erase_answer_ms, verify_answer_ms, verify_answer_length FROM runs "
      "WHERE erase_answer_ms IS NOT NULL OR verify_answer_ms IS NOT NULL ORDER BY id DESC LIMIT {}",
      limit);
  CStatement query(m_db, sql.c_str());
  if (!query.Ok()) return Fail("cannot read", error);
  rows.clear();
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) {
    CHistoryRow& row = rows.emplace_back();
    row.version = query.Text(0);
    row.eraseAnswerMs = query.OptionalDouble(1);
    row.verifyAnswerMs = query.OptionalDouble(2);
    row.verifyAnswerLength = sqlite3_column_int64(query.Get(), 3);
  }
  if (step != SQLITE_DONE) return Fail("cannot read", error);
  return true;
}

bool CHistoryStore::QueryUnsent(std::int64_t afterId, std::size_t limit, std::vector<CHistoryRow>& rows,
                                std::string& error) const {
  if (m_db == nullptr) return Fail("not open", error);
  const std::string sql = fmt::format("SELECT {} FROM runs WHERE sent_at IS NULL AND id > ? ORDER BY id LIMIT {}",
                                      kColumns, limit);
  CStatement query(m_db, sql.c_str());
  if (!query.Ok()) return Fail("cannot read", error);
  query.Bind(1, afterId);
  rows.clear();
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(query.Get())) == SQLITE_ROW) rows.push_back(ReadRow(query));
  if (step != SQLITE_DONE) return Fail("cannot read", error);
  return true;
}

// Only a row that is as it was sent is marked: one that changed meanwhile waits to be sent again.
bool CHistoryStore::MarkSent(const std::vector<CHistoryRow>& rows, const std::string& sentAt, std::string& error) {
  if (m_db == nullptr) return Fail("not open", error);
  if (!ExecuteWaiting("BEGIN IMMEDIATE", error)) return false;
  bool marked = true;
  {
    CStatement statement(m_db, "UPDATE runs SET sent_at = ? WHERE id = ? AND state = ? AND sent_at IS NULL");
    marked = statement.Ok();
    for (std::size_t i = 0; marked && i < rows.size(); ++i) {
      sqlite3_reset(statement.Get());
      statement.Bind(1, sentAt);
      statement.Bind(2, rows[i].id);
      statement.Bind(3, rows[i].state);
      marked = sqlite3_step(statement.Get()) == SQLITE_DONE;
    }
  }
  if (!marked) Fail("cannot mark its rows sent", error);
  if (marked && Execute("COMMIT", error)) return true;
  std::string ignored;
  Execute("ROLLBACK", ignored);
  return false;
}

}  // namespace flashgate
