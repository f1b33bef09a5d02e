// SPDX-License-Identifier: Apache-2.0
#include "history/line_pools.h"

#include <algorithm>

#include <fmt/format.h>

#include "history/central_connection.h"
#include "history/line_pool_rows.h"
#include "history/utc_text.h"

namespace flashgate {
namespace {

// The advisory lock pool add takes, so two stations adding at once see each other's ranges.
constexpr const char* kAddLock = "SELECT pg_advisory_xact_lock(7208400184236)";

// Within the caller's transaction, with the pool's row locked: the unit's value from one pool,
// recorded where it is new.
ETake TakeOne(const CCentralConnection& db, const CPool& pool, const CUnitValue& asked, CUnitValue& got,
              std::string& why) {
  CParameters key;
  key.Add(asked.pool);
  key.Add(asked.unitKey);
  const CResult mine = db.Run(fmt::format("SELECT {} FROM unit_values WHERE pool = $1 AND unit_key = $2", kLineValueColumns), key);
  if (!mine.Ok()) {
    why = db.Error();
    return ETake::Failed;
  }
  // Asking again for the same unit gives back the value recorded first, with its own count and
  // time, and uses up nothing. This stands before the check of what is left, so a used-up pool
  // still answers for the units it has served.
  if (Libpq().PQntuples(mine.Get()) > 0) {
    got = ReadLineValue(mine, 0);
    return ETake::Taken;
  }
  // The whole block must fit: with 3 values left, a unit that wants 4 gets none of them.
  if (pool.Left() < asked.count) {
    why = fmt::format("the line's pool {} is used up ({} of {} to {} given, {} left, {} wanted): flashgate pool add {} "
                      "--extend --last V adds values",
                      pool.name, pool.used, ShowValue(pool.kind, pool.first), ShowValue(pool.kind, pool.last),
                      pool.Left(), asked.count, pool.name);
    return ETake::Exhausted;
  }
  // The unit's details come from the request; only the value and the time are decided here. With
  // next at 120 and count 4 the unit holds 120 to 123, and the pool's next read starts at 124 or
  // later.
  got = asked;
  got.value = pool.next;
  got.takenAt = UtcText(std::chrono::system_clock::now());
  if (db.Run(fmt::format("INSERT INTO unit_values ({}) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)", kLineValueColumns),
             LineValueParameters(got))
          .Ok()) {
    return ETake::Taken;
  }
  // A failed INSERT also spoils the surrounding PostgreSQL transaction, so the caller has to give
  // up the whole take.
  why = db.Error();
  return ETake::Failed;
}

}  // namespace

const CCentralConnection* CLinePools::Open(std::string& error) const {
  const CCentralConnection* db = m_line.Connection();
  if (db == nullptr) error = "the line's history is not open";
  return db;
}

// Lock, read, check and write happen in one transaction, and each early return leaves the rollback
// to CLineTransaction. With extend or without, the same overlap check is made before anything is
// written.
bool CLinePools::AddPool(const CPool& pool, bool extend, std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CLineTransaction transaction(*db);
  // Row locks would not do here, since a pool about to be added has no row to lock yet. The
  // advisory lock belongs to the transaction and is released by its commit or rollback, so it must
  // come after Begin and before the first read.
  if (!transaction.Begin(error) || !db->Execute(kAddLock, error)) return false;
  CParameters name;
  name.Add(pool.name);
  const CResult found = db->Run(std::string(kLinePoolQuery) + " WHERE name = $1", name);
  if (!found.Ok()) {
    error = db->Error();
    return false;
  }
  const std::optional<CPool> existing =
      Libpq().PQntuples(found.Get()) > 0 ? std::optional<CPool>(ReadLinePool(found, 0)) : std::nullopt;
  std::uint64_t first = 0;
  if (!CheckPoolAdd(pool, existing, extend, "the line's pool", first, error)) return false;
  CParameters range;
  range.Add(std::string(PoolKindName(pool.kind)));
  range.Add(pool.name);
  range.Add(static_cast<std::int64_t>(pool.last));
  range.Add(static_cast<std::int64_t>(first));
  // Two ranges overlap when each starts no later than the other ends. Adding 100 to 199 beside 150
  // to 300 is refused (150 <= 199 and 300 >= 100), while 200 to 300 passes (200 <= 199 is false).
  // Only pools of the same kind are compared, and the pool's own row is left out so that extending
  // it does not collide with itself.
  const CResult overlap = db->Run("SELECT name, first, last FROM pools WHERE kind = $1 AND name <> $2 AND first <= $3 "
                                  "AND last >= $4",
                                  range);
  if (!overlap.Ok()) {
    error = db->Error();
    return false;
  }
  if (Libpq().PQntuples(overlap.Get()) > 0) {
    error = fmt::format("the range overlaps the line's pool {} ({} to {})", overlap.Text(0, 0),
                        ShowValue(pool.kind, LineNumber(overlap, 0, 1)), ShowValue(pool.kind, LineNumber(overlap, 0, 2)));
    return false;
  }
  // Both statements below share $1 and $2, last and name. Kind and first are added only for the
  // INSERT, because PostgreSQL refuses more parameters than a statement uses; an extension
  // therefore changes nothing but last.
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

// The pools and their reservations come from two separate statements without a transaction, so
// another station's change may fall between them. Where the second fails, pools already holds the
// ranges, without their reservations.
bool CLinePools::Pools(std::vector<CPool>& pools, std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  const CResult result = db->Run(std::string(kLinePoolQuery) + " ORDER BY name", CParameters());
  if (!result.Ok()) {
    error = db->Error();
    return false;
  }
  pools.clear();
  for (int row = 0; row < Libpq().PQntuples(result.Get()); ++row) pools.push_back(ReadLinePool(result, row));
  // One row for each pool and station: how many values it has reserved and how many of those are
  // recorded as given. A block 110 to 119 counts 119 - 110 + 1 = 10; three single values recorded
  // inside it count 3, and COALESCE turns a block with none into 0.
  const CResult reserved = db->Run(
      "SELECT r.pool, r.station, SUM(r.last - r.first + 1), COALESCE(SUM((SELECT SUM(v.count) FROM unit_values v "
      "WHERE v.pool = r.pool AND v.value >= r.first AND v.value <= r.last)), 0) FROM pool_reservations r "
      "GROUP BY r.pool, r.station ORDER BY r.pool, r.station",
      CParameters());
  if (!reserved.Ok()) {
    error = db->Error();
    return false;
  }
  for (int row = 0; row < Libpq().PQntuples(reserved.Get()); ++row) {
    const auto pool = std::find_if(pools.begin(), pools.end(), [&](const CPool& p) { return p.name == reserved.Text(row, 0); });
    // A reservation whose pool was not in the first result is passed over.
    if (pool != pools.end()) {
      pool->reserved.push_back({reserved.Text(row, 1), LineNumber(reserved, row, 2), LineNumber(reserved, row, 3)});
    }
  }
  return true;
}

// All or nothing: got holds one value for each one asked, in the same order, or is empty. A
// failure at any of them rolls back those already inserted.
ETake CLinePools::Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) {
  got.clear();
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return ETake::Failed;
  CLineTransaction transaction(*db);
  if (!transaction.Begin(error)) return ETake::Failed;
  std::vector<std::string> names;
  for (const CUnitValue& one : asked) names.push_back(one.pool);
  std::sort(names.begin(), names.end());
  CParameters wanted;
  // Doubled braces are literal to fmt, so the names mac and serial become the PostgreSQL array
  // text {mac,serial}, sent as the single parameter $1.
  wanted.Add(fmt::format("{{{}}}", fmt::join(names, ",")));
  // The pools' rows, locked in name order until the end of the transaction.
  if (!db->Run("SELECT name FROM pools WHERE name = ANY($1::text[]) ORDER BY name FOR UPDATE", wanted).Ok()) {
    error = db->Error();
    return ETake::Failed;
  }
  // The pool is read again for each value, because an INSERT earlier in this loop moves its next.
  // Two units asking 4 each from one pool at 120 get 120 and 124; a single read beforehand would
  // offer 120 twice.
  for (const CUnitValue& one : asked) {
    CParameters name;
    name.Add(one.pool);
    const CResult found = db->Run(std::string(kLinePoolQuery) + " WHERE name = $1", name);
    if (!found.Ok()) {
      error = db->Error();
      return ETake::Failed;
    }
    // The locking SELECT simply returns fewer rows for a name that does not exist, so a missing
    // pool is first noticed here.
    if (Libpq().PQntuples(found.Get()) == 0) {
      error = fmt::format("no pool {} in the line's history: flashgate pool add {} --first V --last V --history-url "
                          "... makes it",
                          one.pool, one.pool);
      return ETake::NoPool;
    }
    // TakeOne fills the new last element in place; the element is there even when it fails, hence
    // the clear below.
    const ETake taken = TakeOne(*db, ReadLinePool(found, 0), one, got.emplace_back(), error);
    if (taken != ETake::Taken) {
      got.clear();
      return taken;
    }
  }
  if (transaction.Commit(error)) return ETake::Taken;
  // Values that were not committed must not reach a unit, as another station could be given the
  // same ones.
  got.clear();
  return ETake::Failed;
}

// Oldest first, across all pools. A unit without values is a success with an empty list.
bool CLinePools::Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CParameters key;
  key.Add(unitKey);
  const CResult result =
      db->Run(fmt::format("SELECT {} FROM unit_values WHERE unit_key = $1 ORDER BY taken_at", kLineValueColumns), key);
  if (!result.Ok()) {
    error = db->Error();
    return false;
  }
  values = ReadLineValues(result);
  return true;
}

bool CLinePools::Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
                         std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CParameters parameters;
  parameters.Add(name);
  parameters.Add(static_cast<std::int64_t>(value));
  // The name may be a pool's or a field's. A block covers value up to value + count - 1: one at
  // 120 with count 4 is found for 123 (124 > 123) but not for 124.
  const CResult result = db->Run(fmt::format("SELECT {} FROM unit_values WHERE (pool = $1 OR field = $1) AND value <= $2 "
                                             "AND value + count > $2 ORDER BY taken_at",
                                             kLineValueColumns),
                                 parameters);
  if (!result.Ok()) {
    error = db->Error();
    return false;
  }
  holders = ReadLineValues(result);
  return true;
}

}  // namespace flashgate
