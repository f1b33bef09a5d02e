// SPDX-License-Identifier: Apache-2.0
#include "history/station_pools.h"

#include <fmt/format.h>

#include "history/sqlite_statement.h"
#include "history/unit_value_rows.h"
#include "history/utc_text.h"

namespace flashgate {
namespace {

// Gives units their values from pools kept in SQLite, and keeps a copy of what the line's pools
// gave. A take looks first for the unit's earlier row in unit_values; failing that, it reads the
// pool through FindPool and inserts a row. That row is what moves the pool on, since used and next
// are worked out from unit_values at each read. Writes run inside m_store.WriteLocked, whose
// callback returns false with why filled in to give up. The line_pools and line_values tables
// stand apart and play no part in Take here.
std::string Now() { return UtcText(std::chrono::system_clock::now()); }

std::string Failed(sqlite3* db, const std::string& path, const char* what) { return SqliteFailed(db, path, what); }

// The pools row holds the range but no counter, so there is none to fall out of step with the
// values given. With first 100 and rows of value 100 count 1 and value 101 count 5, used is 6 and
// next is 106. As next follows the highest value given, a gap below it is not filled later.
std::optional<CPool> FindPool(sqlite3* db, const std::string& name) {
  CStatement query(db,
                   "SELECT kind, first, last, (SELECT COALESCE(SUM(count), 0) FROM unit_values WHERE pool = pools.name),"
                   " (SELECT MAX(value + count) FROM unit_values WHERE pool = pools.name) FROM pools WHERE name = ?");
  if (!query.Ok()) return std::nullopt;
  query.Bind(1, name);
  if (sqlite3_step(query.Get()) != SQLITE_ROW) return std::nullopt;
  CPool pool;
  pool.name = name;
  pool.kind = PoolKindNamed(query.Text(0)).value_or(EPoolKind::Number);
  pool.first = static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 1));
  pool.last = static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 2));
  pool.used = static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 3));
  // MAX over no rows is NULL, which sqlite3_column_int64 would read as 0; a pool nothing was taken
  // from must start at first instead.
  const bool any = sqlite3_column_type(query.Get(), 4) != SQLITE_NULL;
  pool.next = any ? std::max(pool.first, static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 4))) : pool.first;
  return pool;
}

// Within the caller's transaction: the unit's value from one pool, recorded where it is new.
ETake TakeOne(sqlite3* db, const std::string& path, const CUnitValue& asked, CUnitValue& got, std::string& why) {
  // A unit that already has a value from this pool gets the same one back, so a take can be
  // repeated without using up more. This comes before the pool is looked at, so it holds even when
  // the pool is used up.
  CStatement mine(db, fmt::format("SELECT {} FROM unit_values WHERE pool = ? AND unit_key = ?", kValueColumns).c_str());
  mine.Bind(1, asked.pool);
  mine.Bind(2, asked.unitKey);
  if (mine.Ok() && sqlite3_step(mine.Get()) == SQLITE_ROW) {
    got = ReadValue(mine);
    return ETake::Taken;
  }
  const auto pool = FindPool(db, asked.pool);
  if (!pool) {
    why = fmt::format("no pool {} in {}: flashgate pool add {} --first V --last V makes it", asked.pool, path, asked.pool);
    return ETake::NoPool;
  }
  // A take is given whole or not at all: with 3 values left and 5 wanted, the pool counts as
  // exhausted and the 3 stay.
  if (pool->Left() < asked.count) {
    why = fmt::format("pool {} is used up ({} of {} to {} given, {} left, {} wanted): flashgate pool add {} --extend "
                      "--last V adds values",
                      pool->name, pool->used, ShowValue(pool->kind, pool->first), ShowValue(pool->kind, pool->last),
                      pool->Left(), asked.count, pool->name);
    return ETake::Exhausted;
  }
  got = asked;
  // The unit gets count values in a row, of which only the first is stored: next 106 with count 5
  // stands for 106 to 110, and the following take starts at 111.
  got.value = pool->next;
  got.takenAt = Now();
  // The nine placeholders, the columns in kValueColumns and the order in BindValue must agree; a
  // new column means changing them together, here and in RememberLine.
  CStatement insert(db, fmt::format("INSERT INTO unit_values ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", kValueColumns).c_str());
  BindValue(insert, got);
  if (insert.Ok() && sqlite3_step(insert.Get()) == SQLITE_DONE) return ETake::Taken;
  why = Failed(db, path, "cannot record the unit's value");
  return ETake::Failed;
}

}  // namespace

bool CStationPools::AddPool(const CPool& pool, bool extend, std::string& error) {
  sqlite3* db = m_store.Database();
  return m_store.WriteLocked(
      [&](std::string& why) {
        // The pool is read inside the write lock, so the checks below still hold when the row is
        // written.
        const auto existing = FindPool(db, pool.name);
        std::uint64_t first = 0;
        if (!CheckPoolAdd(pool, existing, extend, "pool", first, why)) return false;
        // Two ranges overlap when each starts no later than the other ends: a new 50 to 80 meets
        // an existing 80 to 120, because 80 <= 80 and 120 >= 50. Pools of another kind may share
        // numbers, and the pool's own row is left out so that extending it does not clash with
        // itself.
        CStatement overlap(db, "SELECT name, first, last FROM pools WHERE kind = ? AND name != ? AND first <= ? AND last >= ?");
        overlap.Bind(1, std::string(PoolKindName(pool.kind)));
        overlap.Bind(2, pool.name);
        overlap.Bind(3, static_cast<std::int64_t>(pool.last));
        overlap.Bind(4, static_cast<std::int64_t>(first));
        if (overlap.Ok() && sqlite3_step(overlap.Get()) == SQLITE_ROW) {
          why = fmt::format("the range overlaps pool {} ({} to {})", overlap.Text(0),
                            ShowValue(pool.kind, static_cast<std::uint64_t>(sqlite3_column_int64(overlap.Get(), 1))),
                            ShowValue(pool.kind, static_cast<std::uint64_t>(sqlite3_column_int64(overlap.Get(), 2))));
          return false;
        }
        // Both statements take last and name as their first two parameters, so those binds are
        // shared. An extension changes only last; kind, first and created_at stay as they were.
        CStatement write(db, existing ? "UPDATE pools SET last = ? WHERE name = ?"
                                      : "INSERT INTO pools (last, name, kind, first, created_at) VALUES (?, ?, ?, ?, ?)");
        write.Bind(1, static_cast<std::int64_t>(pool.last));
        write.Bind(2, pool.name);
        if (!existing) {
          write.Bind(3, std::string(PoolKindName(pool.kind)));
          write.Bind(4, static_cast<std::int64_t>(pool.first));
          write.Bind(5, Now());
        }
        if (write.Ok() && sqlite3_step(write.Get()) == SQLITE_DONE) return true;
        why = Failed(db, m_store.Path(), "cannot write the pool");
        return false;
      },
      error);
}

bool CStationPools::Pools(std::vector<CPool>& pools, std::string& error) {
  sqlite3* db = m_store.Database();
  CStatement query(db, "SELECT name FROM pools ORDER BY name");
  if (!query.Ok()) {
    error = Failed(db, m_store.Path(), "cannot read its pools");
    return false;
  }
  // Cleared only once the query is ready, so a failed call leaves the caller's list alone.
  pools.clear();
  while (sqlite3_step(query.Get()) == SQLITE_ROW) {
    if (auto pool = FindPool(db, query.Text(0))) pools.push_back(*pool);
  }
  return true;
}

ETake CStationPools::Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) {
  sqlite3* db = m_store.Database();
  // Stays Failed if the callback never gets to run.
  ETake outcome = ETake::Failed;
  const bool done = m_store.WriteLocked(
      [&](std::string& why) {
        got.clear();
        // Each value is inserted before the next is asked for, so two entries for one pool and
        // different units get values that follow each other. The first that cannot be given ends
        // the whole take.
        for (const CUnitValue& one : asked) {
          outcome = TakeOne(db, m_store.Path(), one, got.emplace_back(), why);
          if (outcome != ETake::Taken) return false;
        }
        return true;
      },
      error);
  if (!done && outcome == ETake::Taken) outcome = ETake::Failed;  // the commit itself failed
  // No value counts as given unless all are, so a partial list must not reach the caller.
  if (!done) got.clear();
  return outcome;
}

bool CStationPools::Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  sqlite3* db = m_store.Database();
  CStatement query(db, fmt::format("SELECT {} FROM unit_values WHERE unit_key = ? ORDER BY rowid", kValueColumns).c_str());
  query.Bind(1, unitKey);
  if (query.Ok() && ReadValues(query, values)) return true;
  error = Failed(db, m_store.Path(), "cannot read the unit's values");
  return false;
}

bool CStationPools::RememberLine(const std::vector<CPool>& pools, const std::vector<CUnitValue>& values,
                                 std::string& error) {
  sqlite3* db = m_store.Database();
  return m_store.WriteLocked(
      [&](std::string& why) {
        for (const CPool& pool : pools) {
          // A pool seen before is overwritten with its latest range; one missing from the list
          // keeps its old row, as nothing is deleted here.
          CStatement write(db, "INSERT OR REPLACE INTO line_pools (name, kind, first, last) VALUES (?, ?, ?, ?)");
          write.Bind(1, pool.name);
          write.Bind(2, std::string(PoolKindName(pool.kind)));
          write.Bind(3, static_cast<std::int64_t>(pool.first));
          write.Bind(4, static_cast<std::int64_t>(pool.last));
          if (!write.Ok() || sqlite3_step(write.Get()) != SQLITE_DONE) {
            why = Failed(db, m_store.Path(), "cannot keep the line's pools");
            return false;
          }
        }
        for (const CUnitValue& value : values) {
          // A value given here from a reservation stays until the line has settled it.
          CStatement write(db, fmt::format("INSERT INTO line_values ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
                                           "CONFLICT (pool, unit_key) DO UPDATE SET value = excluded.value, count = "
                                           "excluded.count, field = excluded.field, station = excluded.station, "
                                           "taken_at = excluded.taken_at WHERE reserved = 0",
                                           kValueColumns)
                                   .c_str());
          BindValue(write, value);
          // The step also ends in SQLITE_DONE when the WHERE clause holds the update back, so
          // keeping a reserved value is not an error.
          if (!write.Ok() || sqlite3_step(write.Get()) != SQLITE_DONE) {
            why = Failed(db, m_store.Path(), "cannot keep the unit's values");
            return false;
          }
        }
        return true;
      },
      error);
}

bool CStationPools::LinePools(std::vector<CPool>& pools, std::string& error) {
  sqlite3* db = m_store.Database();
  CStatement query(db, "SELECT name, kind, first, last FROM line_pools ORDER BY name");
  if (!query.Ok()) {
    error = Failed(db, m_store.Path(), "cannot read the line's pools as last seen");
    return false;
  }
  pools.clear();
  while (sqlite3_step(query.Get()) == SQLITE_ROW) {
    CPool pool;
    pool.name = query.Text(0);
    pool.kind = PoolKindNamed(query.Text(1)).value_or(EPoolKind::Number);
    pool.first = static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 2));
    pool.last = static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 3));
    // No count of values given is read from line_pools, so next is only the start of the range,
    // not the line's next free value.
    pool.next = pool.first;
    pools.push_back(std::move(pool));
  }
  return true;
}

bool CStationPools::LineValues(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  sqlite3* db = m_store.Database();
  CStatement query(db, fmt::format("SELECT {} FROM line_values WHERE unit_key = ? ORDER BY rowid", kValueColumns).c_str());
  query.Bind(1, unitKey);
  if (query.Ok() && ReadValues(query, values)) return true;
  error = Failed(db, m_store.Path(), "cannot read the unit's values");
  return false;
}

bool CStationPools::Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
                            std::string& error) {
  sqlite3* db = m_store.Database();
  // A row covers value up to value + count - 1: value 106 with count 5 matches 110, since 111 >
  // 110, but not 111. The name may be a pool or a field, so several rows can match.
  CStatement query(db, fmt::format("SELECT {} FROM unit_values WHERE (pool = ? OR field = ?) AND value <= ? AND "
                                   "value + count > ? ORDER BY rowid",
                                   kValueColumns)
                           .c_str());
  query.Bind(1, name);
  query.Bind(2, name);
  query.Bind(3, static_cast<std::int64_t>(value));
  query.Bind(4, static_cast<std::int64_t>(value));
  if (query.Ok() && ReadValues(query, holders)) return true;
  error = Failed(db, m_store.Path(), "cannot read the values");
  return false;
}

}  // namespace flashgate
