// SPDX-License-Identifier: Apache-2.0
#include "history/station_reservations.h"

#include <fmt/format.h>

#include "history/unit_value_rows.h"
#include "history/utc_text.h"

namespace flashgate {
namespace {

// Gives out values from ranges the line set aside for this station and tracks which of them the
// line has yet to confirm. Keep stores a range, Take moves its next forward and writes the value
// to line_values with reserved = 1, Unsettled lists those rows, and Settle replaces each with the
// line's answer. CStationPools reads and writes the same line_values table, where the reserved
// mark keeps RememberLine from overwriting a value not settled yet. Writes run under the store's
// write lock.
bool Done(CStatement& statement) { return statement.Ok() && sqlite3_step(statement.Get()) == SQLITE_DONE; }

// SQLite integers are signed 64-bit, so order in the SQL comparisons holds only for values up to
// 9223372036854775807.
std::int64_t Signed(std::uint64_t value) { return static_cast<std::int64_t>(value); }

}  // namespace

bool CStationReservations::Keep(const CReservation& reservation, std::string& error) {
  sqlite3* db = m_store.Database();
  return m_store.WriteLocked(
      [&](std::string& why) {
        // Where a unique rule finds the range already stored, OR IGNORE leaves that row as it is
        // and still counts as success, so its next is not set back to values already given.
        CStatement insert(db, "INSERT OR IGNORE INTO line_reservations (pool, first, last, next, reserved_at) VALUES "
                              "(?, ?, ?, ?, ?)");
        insert.Bind(1, reservation.pool);
        insert.Bind(2, Signed(reservation.first));
        insert.Bind(3, Signed(reservation.last));
        // A new range starts unused: next is taken from first, and reservation.next is not read.
        insert.Bind(4, Signed(reservation.first));
        insert.Bind(5, UtcText(std::chrono::system_clock::now()));
        if (Done(insert)) return true;
        why = SqliteFailed(db, m_store.Path(), "cannot keep the line's reservation");
        return false;
      },
      error);
}

bool CStationReservations::BlocksLeft(const std::string& pool, std::uint32_t count, std::uint64_t& blocks,
                                      std::string& error) {
  sqlite3* db = m_store.Database();
  // The division is done for each reservation, as a block cannot span two: with 7 and 4 values
  // left and count 5, it gives 1 + 0 = 1 block, though 11 values remain.
  CStatement query(db, "SELECT COALESCE(SUM((last + 1 - next) / ?), 0) FROM line_reservations WHERE pool = ? AND "
                       "next <= last");
  // Zero is taken as 1, because SQLite gives NULL for a division by zero.
  query.Bind(1, static_cast<std::int64_t>(count == 0 ? 1 : count));
  query.Bind(2, pool);
  if (query.Ok() && sqlite3_step(query.Get()) == SQLITE_ROW) {
    blocks = static_cast<std::uint64_t>(sqlite3_column_int64(query.Get(), 0));
    return true;
  }
  error = SqliteFailed(db, m_store.Path(), "cannot read the line's reservations");
  return false;
}

ETake CStationReservations::Take(const CUnitValue& asked, CUnitValue& got, std::string& error) {
  sqlite3* db = m_store.Database();
  ETake taken = ETake::Failed;
  const bool written = m_store.WriteLocked(
      [&](std::string& why) {
        // Any value kept for this unit and pool is given again, whether reserved or settled, so
        // asking twice uses up nothing.
        CStatement mine(db, fmt::format("SELECT {} FROM line_values WHERE pool = ? AND unit_key = ?", kValueColumns)
                                .c_str());
        mine.Bind(1, asked.pool);
        mine.Bind(2, asked.unitKey);
        if (mine.Ok() && sqlite3_step(mine.Get()) == SQLITE_ROW) {
          got = ReadValue(mine);
          taken = ETake::Taken;
          return true;
        }
        // The whole block must fit: with next 8 and last 12, count 5 ends at 12 and fits, count 6
        // does not. A remainder too small for this count is passed over but can still serve a
        // smaller one.
        CStatement block(db, "SELECT rowid, next FROM line_reservations WHERE pool = ? AND next + ? - 1 <= last "
                             "ORDER BY first LIMIT 1");
        block.Bind(1, asked.pool);
        block.Bind(2, static_cast<std::int64_t>(asked.count));
        if (!block.Ok() || sqlite3_step(block.Get()) != SQLITE_ROW) {
          why = fmt::format("no value this station reserved from the line's pool {} is left", asked.pool);
          taken = ETake::Exhausted;
          return false;
        }
        got = asked;
        got.value = static_cast<std::uint64_t>(sqlite3_column_int64(block.Get(), 1));
        got.takenAt = UtcText(std::chrono::system_clock::now());
        // Moving next and recording the value belong together: without the first the same value
        // would be given again, without the second the line would never be told of it.
        CStatement advance(db, "UPDATE line_reservations SET next = next + ? WHERE rowid = ?");
        advance.Bind(1, static_cast<std::int64_t>(asked.count));
        advance.Bind(2, static_cast<std::int64_t>(sqlite3_column_int64(block.Get(), 0)));
        CStatement keep(db, fmt::format("INSERT INTO line_values ({}, reserved) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1)",
                                        kValueColumns)
                                .c_str());
        BindValue(keep, got);
        if (Done(advance) && Done(keep)) {
          taken = ETake::Taken;
          return true;
        }
        why = SqliteFailed(db, m_store.Path(), "cannot give a reserved value");
        return false;
      },
      error);
  // A write that fails after the callback succeeded turns Taken into Failed; got is to be used
  // only on Taken.
  return written ? ETake::Taken : (taken == ETake::Exhausted ? ETake::Exhausted : ETake::Failed);
}

bool CStationReservations::Unsettled(std::vector<CUnitValue>& values, std::string& error) {
  sqlite3* db = m_store.Database();
  CStatement query(db, fmt::format("SELECT {} FROM line_values WHERE reserved = 1 ORDER BY rowid", kValueColumns).c_str());
  if (query.Ok() && ReadValues(query, values)) return true;
  error = SqliteFailed(db, m_store.Path(), "cannot read the values given from reservations");
  return false;
}

bool CStationReservations::Settle(const CUnitValue& given, const std::optional<CUnitValue>& standing,
                                  std::string& error) {
  sqlite3* db = m_store.Database();
  return m_store.WriteLocked(
      [&](std::string& why) {
        // Only a reserved row is dropped, so a value already settled survives. Deleting nothing is
        // still success, which lets a settlement be repeated.
        CStatement drop(db, "DELETE FROM line_values WHERE pool = ? AND unit_key = ? AND reserved = 1");
        drop.Bind(1, given.pool);
        drop.Bind(2, given.unitKey);
        bool ok = Done(drop);
        if (ok && standing) {
          // Unlike the insert in Take, this does not write the reserved mark. With no standing
          // value the unit is left without one from this pool.
          CStatement keep(db, fmt::format("INSERT OR REPLACE INTO line_values ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                          kValueColumns)
                                  .c_str());
          BindValue(keep, *standing);
          ok = Done(keep);
        }
        if (!ok) why = SqliteFailed(db, m_store.Path(), "cannot settle a reserved value");
        return ok;
      },
      error);
}

bool CStationReservations::Forget(std::string& error) {
  sqlite3* db = m_store.Database();
  return m_store.WriteLocked(
      [&](std::string& why) {
        // Only the ranges go; values already given from them stay in line_values, where Unsettled
        // still finds them.
        CStatement drop(db, "DELETE FROM line_reservations");
        if (Done(drop)) return true;
        why = SqliteFailed(db, m_store.Path(), "cannot drop the line's reservations");
        return false;
      },
      error);
}

}  // namespace flashgate
