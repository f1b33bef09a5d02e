// SPDX-License-Identifier: Apache-2.0
// The line's reservations: blocks a station gives from while it cannot reach the server, and
// the settling of what it gave, where the line's unique rules decide which value stands.
#include <fmt/format.h>

#include "history/libpq_library.h"
#include "history/line_pool_rows.h"
#include "history/line_pools.h"

namespace flashgate {
namespace {

// Sets blocks of values aside for a station and later records what it gave from them. Reserve
// writes a block past everything given or reserved, which moves the start of later takes beyond
// it. Settle brings back one given value at a time and either records it or keeps it as a
// conflict; Conflicts and Superseded read those conflicts back. Reserve and Settle hold the pool's
// row lock for their whole transaction, so what they check still holds when they write. The
// helpers above them run inside that transaction and never commit.
std::int64_t Signed(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// Gives false so that a caller can return it directly. The words are copied before the caller's
// CLineTransaction goes out of scope and sends its ROLLBACK.
bool Failed(const CCentralConnection& db, std::string& error) {
  error = db.Error();
  return false;
}

// Within the caller's transaction: the value as a conflict, with why it does not stand.
bool KeepConflict(const CCentralConnection& db, const CUnitValue& given, const std::string& standing,
                  std::string& error) {
  CParameters parameters = LineValueParameters(given);
  parameters.Add(standing);
  // Settling the same refused value again is a success that writes nothing, and the reason stored
  // first stays.
  if (db.Run(fmt::format("INSERT INTO unit_value_conflicts ({}, standing) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
                         "$10) ON CONFLICT (pool, unit_key, value) DO NOTHING",
                         kLineValueColumns),
             parameters)
          .Ok()) {
    return true;
  }
  return Failed(db, error);
}

// Within the caller's transaction: the unit's recorded value of the pool, or the values of
// another unit that overlap given's block.
bool Query(const CCentralConnection& db, const std::string& where, const CParameters& parameters,
           std::vector<CUnitValue>& values, std::string& error) {
  // The condition becomes part of the SQL text, so callers pass fixed wording and put their data
  // in parameters. Sorting by value makes front() the lowest match.
  const CResult result =
      db.Run(fmt::format("SELECT {} FROM unit_values WHERE {} ORDER BY value", kLineValueColumns, where), parameters);
  if (!result.Ok()) return Failed(db, error);
  values = ReadLineValues(result);
  return true;
}

// The number in brackets is how many values follow the first: a block shown as 120 with count 4
// reads 120 (+3).
std::string ValueText(EPoolKind kind, const CUnitValue& value) {
  return value.count > 1 ? fmt::format("{} (+{})", ShowValue(kind, value.value), value.count - 1)
                         : ShowValue(kind, value.value);
}

}  // namespace

bool CLinePools::Reserve(const std::string& pool, std::uint64_t values, const std::string& station, CReservation& got,
                         std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CLineTransaction transaction(*db);
  CPool found;
  bool exists = false;
  if (!transaction.Begin(error) || !LockLinePool(*db, pool, found, exists, error)) return false;
  // Asking for zero values ends here too, with the same words as an empty pool; let through, it
  // would make a block whose last lies before its first.
  if (!exists || found.Left() == 0 || values == 0) {
    error = exists ? fmt::format("the line's pool {} has no values left to reserve", pool)
                   : fmt::format("no pool {} in the line's history", pool);
    return false;
  }
  got.pool = pool;
  got.first = found.next;
  // The station may get fewer than it asked for: with next at 120, 50 asked and 30 left, last is
  // 120 + 30 - 1 = 149. The block is filled in before it is stored, so got counts only when the
  // call returns true.
  got.last = found.next + std::min(values, found.Left()) - 1;
  got.next = got.first;
  CParameters parameters;
  parameters.Add(pool);
  parameters.Add(Signed(got.first));
  parameters.Add(Signed(got.last));
  parameters.Add(station);
  // This row is what keeps others off the block: kLinePoolQuery takes last + 1 of the reservations
  // into account, so after 120 to 149 the next take or reservation starts at 150 or later.
  if (!db->Run("INSERT INTO pool_reservations (pool, first, last, station) VALUES ($1, $2, $3, $4)", parameters).Ok()) {
    return Failed(*db, error);
  }
  return transaction.Commit(error);
}

// True means the value was dealt with, not that it was accepted; settled tells which. The unit's
// own record is looked up first, then other units' blocks, and only a value that passes both is
// inserted.
bool CLinePools::Settle(const CUnitValue& given, ESettled& settled, std::optional<CUnitValue>& standing,
                        std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CLineTransaction transaction(*db);
  CPool pool;
  bool exists = false;
  if (!transaction.Begin(error) || !LockLinePool(*db, given.pool, pool, exists, error)) return false;
  if (!exists) {
    error = fmt::format("no pool {} in the line's history for {}'s value", given.pool, given.unit);
    return false;
  }
  CParameters unit;
  unit.Add(given.pool);
  unit.Add(given.unitKey);
  std::vector<CUnitValue> mine;
  if (!Query(*db, "pool = $1 AND unit_key = $2", unit, mine, error)) return false;
  // Emptied here so that a value held by another unit leaves no standing value behind.
  standing.reset();
  if (!mine.empty()) {
    standing = mine.front();
    // The same value again counts as Recorded without a write, so a station may repeat a
    // settlement whose answer it lost. Only the first value of the block is compared, not its
    // count.
    settled = mine.front().value == given.value ? ESettled::Recorded : ESettled::Standing;
    if (settled == ESettled::Standing &&
        !KeepConflict(*db, given, fmt::format("{} holds {} from {}, recorded first", given.unit,
                                              ValueText(pool.kind, mine.front()), given.pool),
                      error)) {
      return false;
    }
    // Needed even where nothing was written, since a refused value's conflict row exists only once
    // committed.
    return transaction.Commit(error);
  }
  CParameters block;
  block.Add(given.pool);
  block.Add(Signed(given.value));
  block.Add(Signed(given.count));
  std::vector<CUnitValue> others;
  // Blocks are compared as half-open ranges. Given 120 with count 4, another unit's 123 is in the
  // way (123 < 124 and 124 > 120), while 124 is not (124 < 124 is false). The unit itself has no
  // row in this pool by now, so any match is another unit's.
  if (!Query(*db, "pool = $1 AND value < $2::bigint + $3::bigint AND value + count > $2::bigint", block, others,
             error)) {
    return false;
  }
  if (!others.empty()) {
    settled = ESettled::HeldByAnother;
    // Several units may overlap the block; the conflict names the one with the lowest value.
    const CUnitValue& other = others.front();
    if (!KeepConflict(*db, given, fmt::format("{} is {}'s ({}), recorded first", ValueText(pool.kind, other), other.unit,
                                              other.field),
                      error)) {
      return false;
    }
    return transaction.Commit(error);
  }
  // The row lock taken at the start keeps takes and reservations of this pool waiting, so none can
  // claim the block between the check above and this INSERT.
  if (!db->Run(fmt::format("INSERT INTO unit_values ({}) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)", kLineValueColumns),
               LineValueParameters(given))
           .Ok()) {
    return Failed(*db, error);
  }
  settled = ESettled::Recorded;
  standing = given;
  return transaction.Commit(error);
}

// Each conflict is joined by the latest verified program run with unit data that started after the
// value was taken. Serials are compared without case or surrounding spaces, so a run of " sn-3"
// counts for SN-3.
bool CLinePools::Conflicts(std::vector<CValueConflict>& conflicts, std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  // A unit programmed and verified with unit data since it was given the value has been
  // programmed again (by its serial: a run's row does not always name its product).
  const CResult result = db->Run(
      fmt::format("SELECT {}, standing, found_at, (SELECT MAX(r.started_at) FROM runs r WHERE r.command = 'program' AND "
                  "r.outcome = 'verified' AND r.unit_data IS NOT NULL AND lower(btrim(r.unit)) = lower(btrim(c.unit)) "
                  "AND r.started_at > c.taken_at) FROM unit_value_conflicts c ORDER BY found_at, unit_key, pool",
                  kLineValueColumns),
      CParameters());
  if (!result.Ok()) return Failed(*db, error);
  conflicts.clear();
  for (int row = 0; row < Libpq().PQntuples(result.Get()); ++row) {
    // Columns 0 to 8 are kLineValueColumns, followed by standing, found_at and the later run's
    // start; adding a value column moves all three.
    conflicts.push_back({ReadLineValue(result, row), result.Text(row, 9), result.Text(row, 10), result.Text(row, 11)});
  }
  return true;
}

// Reads the refused values, not the recorded ones, in the order they were found. The conflict
// table is queried with the same nine columns, so ReadLineValues serves both.
bool CLinePools::Superseded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CParameters parameters;
  parameters.Add(unitKey);
  const CResult result = db->Run(
      fmt::format("SELECT {} FROM unit_value_conflicts WHERE unit_key = $1 ORDER BY found_at", kLineValueColumns), parameters);
  if (!result.Ok()) return Failed(*db, error);
  values = ReadLineValues(result);
  return true;
}

bool CLinePools::StationCloned(const std::string& station, bool& cloned, std::string& error) {
  const CCentralConnection* db = Open(error);
  if (db == nullptr) return false;
  CParameters parameters;
  parameters.Add(station);
  const CResult result = db->Run("SELECT EXISTS (SELECT 1 FROM runs WHERE station_id = $1 AND key_reused)", parameters);
  if (!result.Ok()) return Failed(*db, error);
  // EXISTS gives one row whatever the table holds, so row 0 is there even for a station without
  // runs, which reads as not cloned. PostgreSQL writes a true boolean as t in text.
  cloned = result.Text(0, 0) == "t";
  return true;
}

}  // namespace flashgate
