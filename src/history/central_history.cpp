// SPDX-License-Identifier: Apache-2.0
#include "history/central_history.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "history/history_csv.h"
#include "history/central_connection.h"
#include "history/history_filter_sql.h"
#include "history/libpq_library.h"
#include "image/text_encoding.h"

#include <nlohmann/json.hpp>

namespace flashgate {
namespace {

// The fields of a unit's latest run that unit_latest keeps beside it (line schema 7), as the
// triggers copy them.
#define FLASHGATE_LATEST_FIELDS                                                                       \
  "local_id, state, host, command, device, unit, file, file_sha256, crc, outcome, exit_code, reason, pid, " \
  "station_id, firmware_version, station"
#define FLASHGATE_LATEST_UPDATE                                                                            \
  "run_id = excluded.run_id, started_at = excluded.started_at, local_id = excluded.local_id, "             \
  "state = excluded.state, host = excluded.host, command = excluded.command, device = excluded.device, "   \
  "unit = excluded.unit, file = excluded.file, file_sha256 = excluded.file_sha256, crc = excluded.crc, "    \
  "outcome = excluded.outcome, exit_code = excluded.exit_code, reason = excluded.reason, pid = excluded.pid, " \
  "station_id = excluded.station_id, firmware_version = excluded.firmware_version, station = excluded.station"

// Step i brings a schema at version i to version i + 1. Steps are only ever added.
constexpr const char* kMigrations[] = {
    // 1: the rows of every station, keyed by the station's identity and its own row id; the
    // filters of `flashgate history --central` find their rows by index.
    "CREATE TABLE runs ("
    " id BIGSERIAL PRIMARY KEY,"
    " station_id TEXT NOT NULL, local_id BIGINT NOT NULL, content_sha256 TEXT NOT NULL,"
    " key_reused BOOLEAN NOT NULL DEFAULT FALSE,"
    " received_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " state TEXT NOT NULL, started_at TEXT NOT NULL, elapsed_s DOUBLE PRECISION, phases TEXT,"
    " host TEXT, \"user\" TEXT, tool_version TEXT,"
    " command TEXT NOT NULL, device TEXT NOT NULL, unit TEXT, version TEXT,"
    " file TEXT, file_sha256 TEXT, crc TEXT, range_start TEXT, range_length BIGINT,"
    " outcome TEXT, exit_code INTEGER, device_crc TEXT, reason TEXT, resends BIGINT, pid BIGINT,"
    " UNIQUE (station_id, local_id, content_sha256));"
    "CREATE INDEX runs_unit ON runs(unit);"
    "CREATE INDEX runs_device ON runs(device);"
    "CREATE INDEX runs_started_at ON runs(started_at);"
    "CREATE INDEX runs_file_sha256 ON runs(file_sha256)",
    // 2: what a release file released: its product, firmware version and signing key.
    "ALTER TABLE runs ADD COLUMN product TEXT, ADD COLUMN firmware_version TEXT, ADD COLUMN release_key TEXT",
    // 3: which release it was, by its signed manifest's SHA-256.
    "ALTER TABLE runs ADD COLUMN release_sha256 TEXT",
    // 4: each unit's own data, as the stations' histories keep it; the line's pools and the
    // values each unit was given from them, once and for ever.
    "ALTER TABLE runs ADD COLUMN unit_data TEXT, ADD COLUMN unit_crc TEXT, ADD COLUMN unit_data_found TEXT;"
    "CREATE TABLE pools (name TEXT PRIMARY KEY, kind TEXT NOT NULL, first BIGINT NOT NULL, last BIGINT NOT NULL,"
    " created_at TIMESTAMPTZ NOT NULL DEFAULT now());"
    "CREATE TABLE unit_values (pool TEXT NOT NULL REFERENCES pools(name), value BIGINT NOT NULL,"
    " count BIGINT NOT NULL, unit_key TEXT NOT NULL, unit TEXT NOT NULL, product TEXT NOT NULL, field TEXT NOT NULL,"
    " station TEXT NOT NULL, taken_at TEXT NOT NULL, UNIQUE (pool, value), UNIQUE (pool, unit_key));"
    "CREATE INDEX unit_values_unit ON unit_values(unit_key);"
    // Blocks reserved for one station to give while it cannot reach the server, and the values
    // a station gave so that the line's rules refused them: each such unit must be programmed
    // again.
    "CREATE TABLE pool_reservations (pool TEXT NOT NULL REFERENCES pools(name), first BIGINT NOT NULL,"
    " last BIGINT NOT NULL, station TEXT NOT NULL, reserved_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " UNIQUE (pool, first));"
    "CREATE TABLE unit_value_conflicts (pool TEXT NOT NULL, value BIGINT NOT NULL, count BIGINT NOT NULL,"
    " unit_key TEXT NOT NULL, unit TEXT NOT NULL, product TEXT NOT NULL, field TEXT NOT NULL, station TEXT NOT NULL,"
    " taken_at TEXT NOT NULL, standing TEXT NOT NULL, found_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " UNIQUE (pool, unit_key, value))",
    // 5: the station's name, where one was set: two stations on one host are told apart by it.
    "ALTER TABLE runs ADD COLUMN station TEXT",
    // 6: each unit's latest run (each address's at its station, where no unit was given), kept
    // by the runs table's own triggers in the transaction that writes it, so the line's summary
    // reads one row a unit instead of sorting every run. An insert makes a later run the unit's
    // latest; a delete of a unit's latest (a started row its end replaced) finds it again.
    "CREATE TABLE unit_latest (unit_key TEXT PRIMARY KEY, run_id BIGINT NOT NULL, started_at TEXT NOT NULL);"
    "CREATE INDEX unit_latest_started_at ON unit_latest(started_at);"
    "CREATE FUNCTION flashgate_unit_key(unit TEXT, device TEXT, station_id TEXT) RETURNS TEXT LANGUAGE sql IMMUTABLE "
    "AS $$ SELECT CASE WHEN unit = '' THEN 'address ' || device || ' at ' || station_id ELSE 'unit ' || unit END $$;"
    "CREATE INDEX runs_unit_key ON runs (flashgate_unit_key(unit, device, station_id), started_at DESC, id DESC)"
    " WHERE file_sha256 <> '';"
    "CREATE FUNCTION flashgate_unit_latest_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    " INSERT INTO unit_latest (unit_key, run_id, started_at) SELECT DISTINCT ON (k) k, id, started_at FROM ("
    "  SELECT flashgate_unit_key(unit, device, station_id) AS k, id, started_at FROM new_runs WHERE file_sha256 <> '') n"
    "  ORDER BY k, started_at DESC, id DESC"
    " ON CONFLICT (unit_key) DO UPDATE SET run_id = excluded.run_id, started_at = excluded.started_at"
    "  WHERE (excluded.started_at, excluded.run_id) > (unit_latest.started_at, unit_latest.run_id);"
    " RETURN NULL; END $$;"
    "CREATE FUNCTION flashgate_unit_latest_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    " WITH gone AS (DELETE FROM unit_latest l USING old_runs o WHERE l.run_id = o.id RETURNING l.unit_key)"
    " INSERT INTO unit_latest (unit_key, run_id, started_at) SELECT DISTINCT ON (k) k, id, started_at FROM ("
    "  SELECT flashgate_unit_key(unit, device, station_id) AS k, id, started_at FROM runs WHERE file_sha256 <> ''"
    "  AND flashgate_unit_key(unit, device, station_id) IN (SELECT unit_key FROM gone)) r"
    "  ORDER BY k, started_at DESC, id DESC"
    " ON CONFLICT (unit_key) DO UPDATE SET run_id = excluded.run_id, started_at = excluded.started_at"
    "  WHERE (excluded.started_at, excluded.run_id) > (unit_latest.started_at, unit_latest.run_id);"
    " RETURN NULL; END $$;"
    "CREATE TRIGGER runs_unit_latest_insert AFTER INSERT ON runs REFERENCING NEW TABLE AS new_runs"
    " FOR EACH STATEMENT EXECUTE FUNCTION flashgate_unit_latest_insert();"
    "CREATE TRIGGER runs_unit_latest_delete AFTER DELETE ON runs REFERENCING OLD TABLE AS old_runs"
    " FOR EACH STATEMENT EXECUTE FUNCTION flashgate_unit_latest_delete();"
    "INSERT INTO unit_latest (unit_key, run_id, started_at) SELECT DISTINCT ON (k) k, id, started_at FROM ("
    " SELECT flashgate_unit_key(unit, device, station_id) AS k, id, started_at FROM runs WHERE file_sha256 <> '') r"
    " ORDER BY k, started_at DESC, id DESC",
    // 7: the fields the summary's table shows, kept with each unit's latest run by the same
    // triggers, so that table reads one narrow row a unit in its order instead of joining every
    // unit's run (1,000,000 runs: 0.25 s of the server's to give 200,000 units' rows).
    "ALTER TABLE unit_latest ADD COLUMN local_id BIGINT, ADD COLUMN state TEXT, ADD COLUMN host TEXT,"
    " ADD COLUMN command TEXT, ADD COLUMN device TEXT, ADD COLUMN unit TEXT, ADD COLUMN file TEXT,"
    " ADD COLUMN file_sha256 TEXT, ADD COLUMN crc TEXT, ADD COLUMN outcome TEXT, ADD COLUMN exit_code INTEGER,"
    " ADD COLUMN reason TEXT, ADD COLUMN pid BIGINT, ADD COLUMN station_id TEXT, ADD COLUMN firmware_version TEXT,"
    " ADD COLUMN station TEXT;"
    "CREATE OR REPLACE FUNCTION flashgate_unit_latest_insert() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    " INSERT INTO unit_latest (unit_key, run_id, started_at, " FLASHGATE_LATEST_FIELDS ")"
    " SELECT DISTINCT ON (k) k, id, started_at, " FLASHGATE_LATEST_FIELDS " FROM ("
    "  SELECT flashgate_unit_key(unit, device, station_id) AS k, * FROM new_runs WHERE file_sha256 <> '') n"
    "  ORDER BY k, started_at DESC, id DESC"
    " ON CONFLICT (unit_key) DO UPDATE SET " FLASHGATE_LATEST_UPDATE
    "  WHERE (excluded.started_at, excluded.run_id) > (unit_latest.started_at, unit_latest.run_id);"
    " RETURN NULL; END $$;"
    "CREATE OR REPLACE FUNCTION flashgate_unit_latest_delete() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    " WITH gone AS (DELETE FROM unit_latest l USING old_runs o WHERE l.run_id = o.id RETURNING l.unit_key)"
    " INSERT INTO unit_latest (unit_key, run_id, started_at, " FLASHGATE_LATEST_FIELDS ")"
    " SELECT DISTINCT ON (k) k, id, started_at, " FLASHGATE_LATEST_FIELDS " FROM ("
    "  SELECT flashgate_unit_key(unit, device, station_id) AS k, * FROM runs WHERE file_sha256 <> ''"
    "  AND flashgate_unit_key(unit, device, station_id) IN (SELECT unit_key FROM gone)) r"
    "  ORDER BY k, started_at DESC, id DESC"
    " ON CONFLICT (unit_key) DO UPDATE SET " FLASHGATE_LATEST_UPDATE
    "  WHERE (excluded.started_at, excluded.run_id) > (unit_latest.started_at, unit_latest.run_id);"
    " RETURN NULL; END $$;"
    "UPDATE unit_latest l SET local_id = r.local_id, state = r.state, host = r.host, command = r.command,"
    " device = r.device, unit = r.unit, file = r.file, file_sha256 = r.file_sha256, crc = r.crc,"
    " outcome = r.outcome, exit_code = r.exit_code, reason = r.reason, pid = r.pid, station_id = r.station_id,"
    " firmware_version = r.firmware_version, station = r.station FROM runs r WHERE r.id = l.run_id",
    // 8: a unit's new latest run rewrites its row in place, on its own page, with no index to
    // change (a heap-only update): every run a sync stores replaces its unit's row, which now
    // takes half the time (7.5 ms a batch of 2,000, where it took 14.5 with the index of start
    // times). The filter by start time reads the 200,000 rows instead (30 ms). The table is
    // rewritten so that each page has the room.
    "DROP INDEX unit_latest_started_at;"
    "ALTER TABLE unit_latest SET (fillfactor = 50);"
    "CLUSTER unit_latest USING unit_latest_pkey",
};
static_assert(std::size(kMigrations) == CCentralHistory::kSchemaVersion);
#undef FLASHGATE_LATEST_FIELDS
#undef FLASHGATE_LATEST_UPDATE

// The advisory lock every station takes to migrate: one number, Flashgate's own.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7208400184235)";

constexpr const char* kColumns =
    "local_id, state, started_at, elapsed_s, phases, host, \"user\", tool_version, command, device, unit, version, "
    "file, file_sha256, crc, range_start, range_length, outcome, exit_code, device_crc, reason, resends, pid, "
    "station_id, key_reused, product, firmware_version, release_key, release_sha256, unit_data, unit_crc, "
    "unit_data_found, station";

// The same columns in the same places, those the summary's table does not show as NULL.
constexpr const char* kSummaryTableColumns =
    "local_id, state, started_at, NULL, NULL, host, NULL, NULL, command, device, unit, NULL, file, file_sha256, crc, "
    "NULL, NULL, outcome, exit_code, NULL, reason, NULL, pid, station_id, NULL, NULL, firmware_version, NULL, NULL, "
    "NULL, NULL, NULL, station";

const char* Columns(ERowFields fields) { return fields == ERowFields::All ? kColumns : kSummaryTableColumns; }

CParameters Parameters(const std::vector<std::string>& texts) {
  CParameters parameters;
  for (const std::string& text : texts) parameters.Add(text);
  return parameters;
}

CHistoryRow ReadRow(const CResult& result, int r) {
  CHistoryRow row;
  int i = 0;
  const auto text = [&] { return result.Text(r, i++); };
  const auto number = [&] { return result.IsNull(r, i) ? (++i, std::int64_t{0}) : std::stoll(text()); };
  row.id = number();
  row.state = text();
  row.startedAt = text();
  row.elapsedS = result.IsNull(r, i) ? (++i, 0.0) : std::stod(text());
  row.phases = text();
  row.host = text();
  row.user = text();
  row.toolVersion = text();
  row.command = text();
  row.device = text();
  row.unit = text();
  row.version = text();
  row.file = text();
  row.fileSha256 = text();
  row.crc = text();
  row.rangeStart = text();
  row.rangeLength = number();
  row.outcome = text();
  if (!result.IsNull(r, i)) row.exitCode = std::stoi(result.Text(r, i));
  ++i;
  row.deviceCrc = text();
  row.reason = text();
  row.resends = number();
  row.pid = number();
  row.stationId = text();
  row.keyReused = text() == "t";
  row.product = text();
  row.firmwareVersion = text();
  row.releaseKey = text();
  row.releaseSha256 = text();
  row.unitData = text();
  row.unitCrc = text();
  row.unitDataFound = text();
  row.station = text();
  return row;
}

}  // namespace

CCentralHistory::CCentralHistory() = default;
CCentralHistory::~CCentralHistory() = default;

bool CCentralHistory::CheckAddress(const std::string& address, std::string& error) {
  if (address.empty()) {
    error = "no line history named";
    return false;
  }
  // Loaded before the first Libpq() call below. CCentralHistory::Connect passes through here as
  // well, so a CCentralConnection is made only once the library is loaded.
  if (std::string why; LoadLibpq(why) == nullptr) {
    error = "this station cannot reach a line's history: " + why;
    return false;
  }
  char* message = nullptr;
  PQconninfoOption* options = Libpq().PQconninfoParse(address.c_str(), &message);
  if (options == nullptr) {
    error = fmt::format("not a PostgreSQL connection string or URI ({})",
                        message != nullptr ? WithoutQuotes(message) : "out of memory");
    Libpq().PQfreemem(message);
    return false;
  }
  bool password = false;
  // The array ends at an entry with a null keyword. val is null unless the address itself sets the
  // option, so a password from the environment does not trip this, while one in a key=value string
  // or a URI does.
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::string_view(option->keyword) == "password" && option->val != nullptr) password = true;
  }
  Libpq().PQconninfoFree(options);
  if (password) {
    error = "the address carries a password, which would be seen in the process list, the shell's history and "
            "the logs: leave it out, and put it in ~/.pgpass (or the file PGPASSFILE names) or in a service file";
    return false;
  }
  return true;
}

bool CCentralHistory::IsOpen() const { return m_connection != nullptr; }

void CCentralHistory::Close() { m_connection.reset(); }

bool CCentralHistory::Connect(const std::string& address, std::string& error) {
  m_connection.reset();
  if (!CheckAddress(address, error)) return false;
  auto connection = std::make_unique<CCentralConnection>();
  if (!connection->Connect(address, error)) return false;
  m_connection = std::move(connection);
  m_address = address;
  return true;
}

bool CCentralHistory::OpenAnotherWriter(CCentralHistory& another, std::string& error) const {
  if (m_connection == nullptr) {
    error = "not open";
    return false;
  }
  // Connections this role may still open (those kept for superusers aside), beside a quarter of
  // all the server allows.
  const CResult room = m_connection->Run(
      "SELECT current_setting('max_connections')::int - current_setting('superuser_reserved_connections')::int - "
      "(SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend') >= "
      "greatest(4, current_setting('max_connections')::int / 4)",
      CParameters{});
  if (!room.Ok()) {
    error = m_connection->Error();
    return false;
  }
  if (std::string_view(Libpq().PQgetvalue(room.Get(), 0, 0)) != "t") {
    error = "the server has few connections to spare";
    return false;
  }
  return another.OpenForWriting(m_address, error);
}

bool CCentralHistory::OpenForWriting(const std::string& address, std::string& error) {
  if (!Connect(address, error)) return false;
  if (Migrate(error)) return true;
  m_connection.reset();
  return false;
}

bool CCentralHistory::OpenForReading(const std::string& address, std::string& error) {
  if (!Connect(address, error)) return false;
  // -1 means the version could not be read: no branch below matches it, so the error that
  // SchemaVersion has set stays.
  const int version = m_connection->SchemaVersion(error);
  if (version == kSchemaVersion) return true;
  m_connection.reset();
  if (version == 0) {
    error = "no line history there yet: no station has sent a row";
  } else if (version > kSchemaVersion) {
    error = fmt::format("written by a newer Flashgate (schema {}; this one knows up to {})", version, kSchemaVersion);
  } else if (version > 0) {
    error = fmt::format("written by an older Flashgate (schema {}): any station's run brings it forward", version);
  }
  return false;
}

// A schema of this version is only read. Otherwise under the lock, so two stations starting at
// once cannot both make it, and the version is read again there.
bool CCentralHistory::Migrate(std::string& error) {
  CCentralConnection& db = *m_connection;
  const int seen = db.SchemaVersion(error);
  if (seen == kSchemaVersion) return true;
  if (seen < 0) return false;
  std::string ignored;
  // pg_advisory_xact_lock waits while another station holds the lock, and the server lets it go at
  // COMMIT or ROLLBACK, so no path here has to release it. The wait counts towards
  // statement_timeout, so it ends in an error after 15 s.
  if (!db.Execute("BEGIN", error) || !db.Execute(kMigrationLock, error) ||
      !db.Execute("CREATE TABLE IF NOT EXISTS flashgate_schema (version INTEGER NOT NULL)", error)) {
    db.Execute("ROLLBACK", ignored);
    return false;
  }
  const int version = db.SchemaVersion(error);
  if (version < 0 || version > kSchemaVersion) {
    if (version > kSchemaVersion) {
      error = fmt::format("written by a newer Flashgate (schema {}; this one knows up to {})", version, kSchemaVersion);
    }
    db.Execute("ROLLBACK", ignored);
    return false;
  }
  // A stored version 0 runs both steps, version 1 runs kMigrations[1] alone, and a schema another
  // station has just finished runs none. PostgreSQL takes table changes back on ROLLBACK, so a
  // failing step leaves the schema as it was.
  for (int step = version; step < kSchemaVersion; ++step) {
    if (!db.Execute(kMigrations[step], error)) {
      db.Execute("ROLLBACK", ignored);
      return false;
    }
  }
  // Delete and insert leave one row whether the table was empty or held an older version; an
  // UPDATE would change nothing in a new table.
  const std::string setVersion = fmt::format("DELETE FROM flashgate_schema; INSERT INTO flashgate_schema VALUES ({})",
                                             kSchemaVersion);
  if (!db.Execute(setVersion.c_str(), error) || !db.Execute("COMMIT", error)) {
    db.Execute("ROLLBACK", ignored);
    return false;
  }
  return true;
}

namespace {

// text as a JSON string, quotes and all. Bytes that are not UTF-8 (a file name from a system
// that is not), which the server refuses in any text and so would hold back every row after,
// stand as U+FFFD, as in the JSON output.
void AppendJsonText(std::string& out, std::string_view text) {
  if (!IsUtf8(text)) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Every row of a batch as one JSON array, read by the server as a table (json_to_recordset, which
// reads the text as it goes; jsonb would first build a whole tree of it, a third of the statement):
// one statement for the whole batch, whatever its size, with no text of a row ever spliced into
// SQL. ord keeps the batch's order, as the rows were written. Written by hand: a sync of a
// shift's backlog spends most of its own time here.
std::string BatchJson(const std::vector<CHistoryRow>& rows) {
  std::string out = "[";
  std::int64_t ord = 0;
  for (const CHistoryRow& row : rows) {
    if (ord > 0) out += ',';
    fmt::format_to(std::back_inserter(out), "{{\"ord\":{},\"local_id\":{},\"elapsed_s\":{},\"range_length\":{},"
                   "\"resends\":{},\"pid\":{},\"exit_code\":{}",
                   ord++, row.id, row.elapsedS, row.rangeLength, row.resends, row.pid,
                   row.exitCode ? std::to_string(*row.exitCode) : std::string("null"));
    const std::pair<const char*, const std::string*> texts[] = {
        {"station_id", &row.stationId},   {"state", &row.state},
        {"started_at", &row.startedAt},   {"phases", &row.phases},
        {"host", &row.host},              {"user", &row.user},
        {"tool_version", &row.toolVersion}, {"command", &row.command},
        {"device", &row.device},          {"unit", &row.unit},
        {"version", &row.version},        {"file", &row.file},
        {"file_sha256", &row.fileSha256}, {"crc", &row.crc},
        {"range_start", &row.rangeStart}, {"outcome", &row.outcome},
        {"device_crc", &row.deviceCrc},   {"reason", &row.reason},
        {"product", &row.product},        {"firmware_version", &row.firmwareVersion},
        {"release_key", &row.releaseKey}, {"release_sha256", &row.releaseSha256},
        {"unit_data", &row.unitData},     {"unit_crc", &row.unitCrc},
        {"unit_data_found", &row.unitDataFound}, {"station", &row.station}};
    // An empty text is left out, as the server reads it: a quarter less of its time reading.
    for (const auto& [name, text] : texts) {
      if (text->empty()) continue;
      fmt::format_to(std::back_inserter(out), ",\"{}\":", name);
      AppendJsonText(out, *text);
    }
    out += ",\"content_sha256\":";
    AppendJsonText(out, ContentSha256Of(row));
    out += '}';
  }
  out += ']';
  return out;
}

// The batch as the rows of runs, in one statement that keeps each rule as if the rows came one
// by one, in order: an ended row replaces its run's started row (sent while the run was under
// way), in the table or earlier in the batch; a started row that comes after its own end (in the
// table or anywhere in the batch) is stale and dropped; a row whose station and row id another
// row holds with other contents (in the table, or earlier in the batch) is marked key_reused; a
// row sent before is stored once.
constexpr const char* kBatchInsert =
    // A text left out of a row is empty (BatchJson leaves out every empty one).
    "WITH given AS (SELECT b.ord, b.local_id, b.elapsed_s, b.range_length, b.exit_code, b.resends, b.pid, "
    "COALESCE(b.station_id, '') AS station_id, COALESCE(b.content_sha256, '') AS content_sha256, "
    "COALESCE(b.state, '') AS state, COALESCE(b.started_at, '') AS started_at, "
    "COALESCE(b.phases, '') AS phases, COALESCE(b.host, '') AS host, COALESCE(b.\"user\", '') AS \"user\", "
    "COALESCE(b.tool_version, '') AS tool_version, COALESCE(b.command, '') AS command, "
    "COALESCE(b.device, '') AS device, COALESCE(b.unit, '') AS unit, COALESCE(b.version, '') AS version, "
    "COALESCE(b.file, '') AS file, COALESCE(b.file_sha256, '') AS file_sha256, COALESCE(b.crc, '') AS crc, "
    "COALESCE(b.range_start, '') AS range_start, COALESCE(b.outcome, '') AS outcome, "
    "COALESCE(b.device_crc, '') AS device_crc, COALESCE(b.reason, '') AS reason, "
    "COALESCE(b.product, '') AS product, COALESCE(b.firmware_version, '') AS firmware_version, "
    "COALESCE(b.release_key, '') AS release_key, COALESCE(b.release_sha256, '') AS release_sha256, "
    "COALESCE(b.unit_data, '') AS unit_data, COALESCE(b.unit_crc, '') AS unit_crc, "
    "COALESCE(b.unit_data_found, '') AS unit_data_found, COALESCE(b.station, '') AS station "
    "FROM json_to_recordset($1::json) AS b(ord bigint, station_id text, local_id bigint, "
    "content_sha256 text, state text, started_at text, elapsed_s double precision, phases text, host text, "
    "\"user\" text, tool_version text, command text, device text, unit text, version text, file text, "
    "file_sha256 text, crc text, range_start text, range_length bigint, outcome text, exit_code integer, "
    "device_crc text, reason text, resends bigint, pid bigint, product text, firmware_version text, "
    "release_key text, release_sha256 text, unit_data text, unit_crc text, unit_data_found text, station text)), "
    // Where each row's run ends in the batch; whether the batch holds more than one content for
    // its station and row id (only then can a row of the batch be another's key reused); whether
    // the table holds its station and row id at all (only then can it hold the run's started row,
    // its end or another content: a backlog's rows are new, so one look each) and its run's end.
    "batch AS (SELECT g.*, min(CASE WHEN g.state = 'ended' THEN g.ord END) OVER (PARTITION BY g.station_id, "
    "g.local_id, g.started_at, g.pid) AS ended_ord, min(g.content_sha256) OVER k <> max(g.content_sha256) OVER k "
    "AS several, t.known, COALESCE(t.ended_before, false) AS ended_before FROM given g CROSS JOIN LATERAL "
    "(SELECT count(*) > 0 AS known, bool_or(r.state = 'ended' AND r.started_at = g.started_at AND r.pid = g.pid) "
    "AS ended_before FROM runs r WHERE r.station_id = g.station_id AND r.local_id = g.local_id) t "
    "WINDOW k AS (PARTITION BY g.station_id, g.local_id)), "
    // Where each run's end comes in the batch, and whether the table holds its station and row id.
    "ends AS (SELECT station_id, local_id, started_at, pid, min(ord) AS ended_ord, bool_or(known) AS known "
    "FROM batch WHERE state = 'ended' GROUP BY station_id, local_id, started_at, pid), "
    "replaced AS (DELETE FROM runs r USING ends e WHERE e.known AND r.station_id = e.station_id AND "
    "r.local_id = e.local_id AND r.state = 'started' AND r.started_at = e.started_at AND r.pid = e.pid) "
    "INSERT INTO runs (station_id, local_id, content_sha256, key_reused, state, started_at, elapsed_s, phases, "
    "host, \"user\", tool_version, command, device, unit, version, file, file_sha256, crc, range_start, "
    "range_length, outcome, exit_code, device_crc, reason, resends, pid, product, firmware_version, release_key, "
    "release_sha256, unit_data, unit_crc, unit_data_found, station) "
    "SELECT b.station_id, b.local_id, b.content_sha256, "
    // Another row of the same station and row id, with other contents, as the table held it
    // when this row came: a started row replaced by an end at or before this row is gone (this
    // row's own started row too), and one whose end the table had was never stored.
    "CASE WHEN b.known THEN EXISTS (SELECT 1 FROM runs r LEFT JOIN ends e ON e.station_id = r.station_id AND "
    "e.local_id = r.local_id AND e.started_at = r.started_at AND e.pid = r.pid WHERE r.station_id = b.station_id AND "
    "r.local_id = b.local_id AND r.content_sha256 <> b.content_sha256 AND NOT (r.state = 'started' AND "
    "COALESCE(e.ended_ord <= b.ord, false))) ELSE false END OR "
    "CASE WHEN b.several THEN EXISTS (SELECT 1 FROM batch e WHERE e.station_id = b.station_id AND "
    "e.local_id = b.local_id AND e.ord < b.ord AND e.content_sha256 <> b.content_sha256 AND NOT (e.state = 'started' "
    "AND (COALESCE(e.ended_ord <= b.ord, false) OR e.ended_before))) ELSE false END, "
    "b.state, b.started_at, b.elapsed_s, b.phases, b.host, b.\"user\", b.tool_version, b.command, b.device, b.unit, "
    "b.version, b.file, b.file_sha256, b.crc, b.range_start, b.range_length, b.outcome, b.exit_code, b.device_crc, "
    "b.reason, b.resends, b.pid, b.product, b.firmware_version, b.release_key, b.release_sha256, b.unit_data, "
    "b.unit_crc, b.unit_data_found, NULLIF(b.station, '') FROM batch b "
    // A started row whose end is in the batch, or was in the table, is stale.
    "WHERE b.state <> 'started' OR (b.ended_ord IS NULL AND NOT b.ended_before) "
    "ORDER BY b.ord "
    "ON CONFLICT (station_id, local_id, content_sha256) DO NOTHING";

}  // namespace

CCentralHistory::CBatch CCentralHistory::MakeBatch(const std::vector<CHistoryRow>& rows) {
  CBatch batch;
  if (rows.empty()) return batch;
  batch.json = BatchJson(rows);
  std::vector<std::pair<const std::string*, int>> streams;
  for (const CHistoryRow& row : rows) {
    const int stream = StreamOf(row.id);
    if (std::none_of(streams.begin(), streams.end(),
                     [&](const auto& seen) { return *seen.first == row.stationId && seen.second == stream; })) {
      streams.emplace_back(&row.stationId, stream);
    }
  }
  for (const auto& [station, stream] : streams) {
    batch.sharedLockKeys.push_back(StationLockKey(*station));
    batch.lockKeys.push_back(StreamLockKey(*station, stream));
  }
  return batch;
}

bool CCentralHistory::Send(const CBatch& batch, std::string& error) {
  if (m_connection == nullptr) {
    error = "not open";
    return false;
  }
  if (batch.json.empty()) return true;
  CParameters parameters;
  parameters.Add(batch.json);
  CCentralConnection& db = *m_connection;
  std::string ignored;
  if (!db.Execute(BeginLockedSql(batch).c_str(), error)) {
    db.Execute("ROLLBACK", ignored);
    return false;
  }
  if (!db.RunPrepared("flashgate_send_batch", kBatchInsert, parameters).Ok()) {
    error = db.Error();
    db.Execute("ROLLBACK", ignored);
    return false;
  }
  if (db.Execute("COMMIT", error)) return true;
  db.Execute("ROLLBACK", ignored);
  return false;
}

// A run's rows are written under a lock of its station's stream until the transaction ends, so
// two transactions that each cannot see the other's uncommitted row of one run (a sync with a
// started row, a run with its end) take turns, and the later sees the earlier's. A lock a
// stream, not a run: the server's lock table holds a few thousand, and fifty stations each
// sending a batch of 2,000 runs after the server's maintenance would fill it ("out of shared
// memory"); only a station's own processes write its runs. The station's own lock is shared by
// its streams, so that a Flashgate of line schema 7, which holds it alone for each batch, still
// takes turns with them. All of a batch's in one statement, the shared first, each kind in the
// order of the locks' own keys, so that two batches never wait on each other in a circle.
// (Line schemas before 6 locked each run; their Flashgate refuses this schema.)
// The transaction is begun and locked in one round trip (the keys are numbers of this process's
// own), and plans the batch's statement once for the connection: every batch has the same plan.
std::string CCentralHistory::BeginLockedSql(const CBatch& batch) {
  return fmt::format(
      "BEGIN; SET LOCAL plan_cache_mode = force_generic_plan; SELECT pg_advisory_xact_lock_shared(k) FROM (SELECT "
      "DISTINCT unnest('{{{}}}'::bigint[]) AS k ORDER BY k) AS shared UNION ALL SELECT pg_advisory_xact_lock(k) FROM "
      "(SELECT DISTINCT unnest('{{{}}}'::bigint[]) AS k ORDER BY k) AS alone",
      fmt::join(batch.sharedLockKeys, ","), fmt::join(batch.lockKeys, ","));
}

// Every Flashgate computes the same key for a station, so its processes of any version take turns.
std::int64_t StationLockKey(const std::string& stationId) {
  const std::string digest = Sha256Hex(fmt::format("flashgate station {}", stationId));
  return static_cast<std::int64_t>(std::stoull(digest.substr(0, 16), nullptr, 16));
}

std::int64_t StreamLockKey(const std::string& stationId, int stream) {
  const std::string digest = Sha256Hex(fmt::format("flashgate station {} stream {}", stationId, stream));
  return static_cast<std::int64_t>(std::stoull(digest.substr(0, 16), nullptr, 16));
}

bool CCentralHistory::Query(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error) const {
  if (m_connection == nullptr) {
    error = "not open";
    return false;
  }
  const CFilterSql where = FilterSql(filter, ESqlDialect::Postgres);
  // Newest first, so that LIMIT keeps the latest runs; the loop below turns them round. Of runs 1
  // to 10 with limit 3 the server gives 10, 9, 8 and rows becomes 8, 9, 10. started_at is text, so
  // its form must sort as time does; the table's id settles ties.
  std::string sql = fmt::format("SELECT {} FROM runs{} ORDER BY started_at DESC, id DESC", kColumns, where.where);
  if (filter.limit > 0) sql += fmt::format(" LIMIT {}", filter.limit);
  const CResult result = m_connection->Run(sql, Parameters(where.values));
  if (!result.Ok()) {
    error = m_connection->Error();
    return false;
  }
  // Cleared only after success, so a failed query leaves the caller's rows as they were.
  rows.clear();
  for (int r = Libpq().PQntuples(result.Get()) - 1; r >= 0; --r) rows.push_back(ReadRow(result, r));
  return true;
}

namespace {

// A statement and its parameters' values, in order from the first.
struct CQuerySql {
  std::string sql;
  std::vector<std::string> values;
};

// Each unit's latest run, found among every run: for any filter.
CQuerySql LastOfEachScanningSql(const CHistoryFilter& filter, ERowFields fields) {
  // An address is a unit only at its own station: another station's 192.168.1.50 is another unit.
  constexpr const char* kKey = "flashgate_unit_key(unit, device, station_id)";
  const CFilterSql where = FilterSql(filter, ESqlDialect::Postgres);
  const std::string sql = fmt::format(
      "SELECT {} FROM (SELECT DISTINCT ON ({}) * FROM runs{} AND file_sha256 <> '' ORDER BY {}, started_at DESC, "
      "id DESC) AS last ORDER BY {}",
      Columns(fields), kKey, where.where, kKey, kKey);
  return {sql, where.values};
}

// Each unit's latest run since a time is its latest run, where that is since then: the table
// of latest runs serves no filter but that one.
CQuerySql LastOfEachSql(const CHistoryFilter& filter, ERowFields fields) {
  CHistoryFilter others = filter;
  others.since.clear();
  others.limit = 0;
  if (!(others == CHistoryFilter{})) return LastOfEachScanningSql(filter, fields);
  CFilterSql where{"", {}};
  if (!filter.since.empty()) {
    where.where = " WHERE l.started_at >= $1";
    where.values.push_back(filter.since);
  }
  // The summary's table reads its fields where each unit's latest run keeps them.
  const std::string sql =
      fields == ERowFields::SummaryTable
          ? fmt::format("SELECT {} FROM unit_latest l{} ORDER BY unit_key", kSummaryTableColumns, where.where)
          : fmt::format("SELECT {} FROM (SELECT runs.*, l.unit_key AS last_key FROM unit_latest l JOIN runs ON "
                        "runs.id = l.run_id{}) AS last ORDER BY last_key",
                        kColumns, where.where);
  return {sql, where.values};
}

}  // namespace

bool CCentralHistory::QueryLastOfEach(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows,
                                      std::string& error, ERowFields fields) const {
  const CQuerySql statement = LastOfEachSql(filter, fields);
  return ReadRows(statement.sql, statement.values, rows, error);
}

bool CCentralHistory::VisitLastOfEach(const CHistoryFilter& filter, ERowFields fields, const RowVisitor& visit,
                                      std::string& error) const {
  const CQuerySql statement = LastOfEachSql(filter, fields);
  return VisitRows(statement.sql, statement.values, visit, error);
}

bool CCentralHistory::QueryLastOfEachScanning(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows,
                                              std::string& error, ERowFields fields) const {
  const CQuerySql statement = LastOfEachScanningSql(filter, fields);
  return ReadRows(statement.sql, statement.values, rows, error);
}

bool CCentralHistory::ReadRows(const std::string& sql, const std::vector<std::string>& values,
                               std::vector<CHistoryRow>& rows, std::string& error) const {
  rows.clear();
  return VisitRows(sql, values, [&](CHistoryRow& row) { rows.push_back(std::move(row)); }, error);
}

bool CCentralHistory::VisitRows(const std::string& sql, const std::vector<std::string>& values, const RowVisitor& visit,
                                std::string& error) const {
  if (m_connection == nullptr) {
    error = "not open";
    return false;
  }
  const CResult result = m_connection->Run(sql, Parameters(values));
  if (!result.Ok()) {
    error = m_connection->Error();
    return false;
  }
  const int count = Libpq().PQntuples(result.Get());
  for (int r = 0; r < count; ++r) {
    CHistoryRow row = ReadRow(result, r);
    visit(row);
  }
  return true;
}

}  // namespace flashgate
