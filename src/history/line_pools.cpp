// SPDX-License-Identifier: Apache-2.0
#include "history/line_pools.h"

#include <algorithm>

#include <fmt/format.h>

#include "history/central_connection.h"
#include "history/utc_text.h"

namespace flashgate {
namespace {

constexpr const char* kValueColumns = "pool, value, count, unit_key, unit, product, field, station, taken_at";
// Every pool's range, what it gave and the first value it has not.
constexpr const char* kPoolQuery =
    "SELECT name, kind, first, last, (SELECT COALESCE(SUM(count), 0) FROM unit_values WHERE pool = pools.name), "
    "(SELECT MAX(value + count) FROM unit_values WHERE pool = pools.name) FROM pools";
// The advisory lock pool add takes, so two stations adding at once see each other's ranges.
constexpr const char* kAddLock = "SELECT pg_advisory_xact_lock(7208400184236)";

std::uint64_t Number(const CResult& result, int row, int column) {
  return result.IsNull(row, column) ? 0 : static_cast<std::uint64_t>(std::stoll(result.Text(row, column)));
}

CPool ReadPool(const CResult& result, int row) {
  CPool pool;
  pool.name = result.Text(row, 0);
  pool.kind = PoolKindNamed(result.Text(row, 1)).value_or(EPoolKind::Number);
  pool.first = Number(result, row, 2);
  pool.last = Number(result, row, 3);
  pool.used = Number(result, row, 4);
  pool.next = result.IsNull(row, 5) ? pool.first : std::max(pool.first, Number(result, row, 5));
  return pool;
}

CUnitValue ReadValue(const CResult& result, int row) {
  CUnitValue value;
  value.pool = result.Text(row, 0);
  value.value = Number(result, row, 1);
  value.count = static_cast<std::uint32_t>(Number(result, row, 2));
  value.unitKey = result.Text(row, 3);
  value.unit = result.Text(row, 4);
  value.product = result.Text(row, 5);
  value.field = result.Text(row, 6);
  value.station = result.Text(row, 7);
  value.takenAt = result.Text(row, 8);
  return value;
}

std::vector<CUnitValue> ReadValues(const CResult& result) {
  std::vector<CUnitValue> values;
  for (int row = 0; row < Libpq().PQntuples(result.Get()); ++row) values.push_back(ReadValue(result, row));
  return values;
}

CParameters ValueParameters(const CUnitValue& value) {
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

// A statement and its rollback where it fails: false with the server's words.
class CTransaction {
 public:
  explicit CTransaction(const CCentralConnection& db) : m_db(db) {}
  ~CTransaction() {
    std::string ignored;
    if (m_open) m_db.Execute("ROLLBACK", ignored);
  }
  bool Begin(std::string& error) { return m_open = m_db.Execute("BEGIN", error); }
  bool Commit(std::string& error) {
    m_open = false;
    if (m_db.Execute("COMMIT", error)) return true;
    std::string ignored;
    m_db.Execute("ROLLBACK", ignored);
    return false;
  }

 private:
  const CCentralConnection& m_db;
  bool m_open = false;
};

// Within the caller's transaction, with the pool's row locked: the unit's value from one pool,
// recorded where it is new.
ETake TakeOne(const CCentralConnection& db, const CPool& pool, const CUnitValue& asked, CUnitValue& got,
              std::string& why) {
  CParameters key;
  key.Add(asked.pool);
  key.Add(asked.unitKey);
  const CResult mine = db.Run(fmt::format("SELECT {} FROM unit_values WHERE pool = $1 AND unit_key = $2", kValueColumns), key);
  if (!mine.Ok()) {
    why = db.Error();
    return ETake::Failed;
  }
  if (Libpq().PQntuples(mine.Get()) > 0) {
    got = ReadValue(mine, 0);
    return ETake::Taken;
  }
  if (pool.Left() < asked.count) {
    why = fmt::format("the line's pool {} is used up ({} of {} to {} given, {} left, {} wanted): flashgate pool add {} "
                      "--extend --last V adds values",
                      pool.name, pool.used, ShowValue(pool.kind, pool.first), ShowValue(pool.kind, pool.last),
                      pool.Left(), asked.count, pool.name);
    return ETake::Exhausted;
  }
  got = asked;
  got.value = pool.next;
  got.takenAt = UtcText(std::chrono::system_clock::now());
  if (db.Run(fmt::format("INSERT INTO unit_values ({}) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)", kValueColumns),
             ValueParameters(got))
          .Ok()) {
    return ETake::Taken;
  }
  why = db.Error();
  return ETake::Failed;
}

}  // namespace

bool CLinePools::AddPool(const CPool& pool, bool extend, std::string& error) {
  const CCentralConnection* db = m_line.Connection();
  if (db == nullptr) {
    error = "the line's history is not open";
    return false;
  }
  CTransaction transaction(*db);
  if (!transaction.Begin(error) || !db->Execute(kAddLock, error)) return false;
  CParameters name;
  name.Add(pool.name);
  const CResult found = db->Run(std::string(kPoolQuery) + " WHERE name = $1", name);
  if (!found.Ok()) {
    error = db->Error();
    return false;
  }
  const std::optional<CPool> existing =
      Libpq().PQntuples(found.Get()) > 0 ? std::optional<CPool>(ReadPool(found, 0)) : std::nullopt;
  std::uint64_t first = 0;
  if (!CheckPoolAdd(pool, existing, extend, "the line's pool", first, error)) return false;
  CParameters range;
  range.Add(std::string(PoolKindName(pool.kind)));
  range.Add(pool.name);
  range.Add(static_cast<std::int64_t>(pool.last));
  range.Add(static_cast<std::int64_t>(first));
  const CResult overlap = db->Run("SELECT name, first, last FROM pools WHERE kind = $1 AND name <> $2 AND first <= $3 "
                                  "AND last >= $4",
                                  range);
  if (!overlap.Ok()) {
    error = db->Error();
    return false;
  }
  if (Libpq().PQntuples(overlap.Get()) > 0) {
    error = fmt::format("the range overlaps the line's pool {} ({} to {})", overlap.Text(0, 0),
                        ShowValue(pool.kind, Number(overlap, 0, 1)), ShowValue(pool.kind, Number(overlap, 0, 2)));
    return false;
  }
  CParameters write;
  write.Add(static_cast<std::int64_t>(pool.last));
  write.Add(pool.name);
  if (!existing) {
    write.Add(std::string(PoolKindName(pool.kind)));
    write.Add(static_cast<std::int64_t>(pool.first));
  }
  const char* sql = existing ? "UPDATE pools SET last = $1 WHERE name = $2"
                             : "INSERT INTO pools (last, name, kind, first) VALUES ($1, $2, $3, $4)";
  if (!db->Run(sql, write).Ok()) {
    error = db->Error();
    return false;
  }
  return transaction.Commit(error);
}

bool CLinePools::Pools(std::vector<CPool>& pools, std::string& error) {
  const CCentralConnection* db = m_line.Connection();
  if (db == nullptr) {
    error = "the line's history is not open";
    return false;
  }
  const CResult result = db->Run(std::string(kPoolQuery) + " ORDER BY name", CParameters());
  if (!result.Ok()) {
    error = db->Error();
    return false;
  }
  pools.clear();
  for (int row = 0; row < Libpq().PQntuples(result.Get()); ++row) pools.push_back(ReadPool(result, row));
  return true;
}

ETake CLinePools::Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) {
  got.clear();
  const CCentralConnection* db = m_line.Connection();
  if (db == nullptr) {
    error = "the line's history is not open";
    return ETake::Failed;
  }
  CTransaction transaction(*db);
  if (!transaction.Begin(error)) return ETake::Failed;
  std::vector<std::string> names;
  for (const CUnitValue& one : asked) names.push_back(one.pool);
  std::sort(names.begin(), names.end());
  CParameters wanted;
  wanted.Add(fmt::format("{{{}}}", fmt::join(names, ",")));
  // The pools' rows, locked in name order until the end of the transaction.
  if (!db->Run("SELECT name FROM pools WHERE name = ANY($1::text[]) ORDER BY name FOR UPDATE", wanted).Ok()) {
    error = db->Error();
    return ETake::Failed;
  }
  for (const CUnitValue& one : asked) {
    CParameters name;
    name.Add(one.pool);
    const CResult found = db->Run(std::string(kPoolQuery) + " WHERE name = $1", name);
    if (!found.Ok()) {
      error = db->Error();
      return ETake::Failed;
    }
    if (Libpq().PQntuples(found.Get()) == 0) {
      error = fmt::format("no pool {} in the line's history: flashgate pool add {} --first V --last V --history-url "
                          "... makes it",
                          one.pool, one.pool);
      return ETake::NoPool;
    }
    const ETake taken = TakeOne(*db, ReadPool(found, 0), one, got.emplace_back(), error);
    if (taken != ETake::Taken) {
      got.clear();
      return taken;
    }
  }
  if (transaction.Commit(error)) return ETake::Taken;
  got.clear();
  return ETake::Failed;
}

bool CLinePools::Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  const CCentralConnection* db = m_line.Connection();
  if (db == nullptr) {
    error = "the line's history is not open";
    return false;
  }
  CParameters key;
  key.Add(unitKey);
  const CResult result =
      db->Run(fmt::format("SELECT {} FROM unit_values WHERE unit_key = $1 ORDER BY taken_at", kValueColumns), key);
  if (!result.Ok()) {
    error = db->Error();
    return false;
  }
  values = ReadValues(result);
  return true;
}

bool CLinePools::Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
                         std::string& error) {
  const CCentralConnection* db = m_line.Connection();
  if (db == nullptr) {
    error = "the line's history is not open";
    return false;
  }
  CParameters parameters;
  parameters.Add(name);
  parameters.Add(static_cast<std::int64_t>(value));
  const CResult result = db->Run(fmt::format("SELECT {} FROM unit_values WHERE (pool = $1 OR field = $1) AND value <= $2 "
                                             "AND value + count > $2 ORDER BY taken_at",
                                             kValueColumns),
                                 parameters);
  if (!result.Ok()) {
    error = db->Error();
    return false;
  }
  holders = ReadValues(result);
  return true;
}

}  // namespace flashgate
