// SPDX-License-Identifier: Apache-2.0
// The line's pools, in its PostgreSQL beside the rows: every station takes from the same
// ranges. A take locks its pools' rows (in name order, so two takes never wait on each other in
// a circle) for one transaction, so the stations take turns and each sees the others' values;
// the unique (pool, value) and (pool, unit) rules hold it even if one did not.
#pragma once

#include <optional>

#include "history/central_history.h"
#include "history/station_reservations.h"
#include "history/unit_pool.h"

namespace flashgate {

// A value a station gave from its reservation that the line's rules refused: the unit must be
// programmed again.
struct CValueConflict {
  CUnitValue given;
  std::string standing;  // why: "02:00:00:00:00:05 is SN-3's (mac)"
  std::string foundAt;
  std::string programmedAgainAt;  // the unit's verified run with unit data since; empty: none yet
};

enum class ESettled { Recorded, Standing, HeldByAnother };

class CLinePools : public CPoolStore {
 public:
  // line: open for writing (its schema brought forward), kept open by the caller for as long.
  explicit CLinePools(CCentralHistory& line) : m_line(line) {}

  bool AddPool(const CPool& pool, bool extend, std::string& error) override;
  bool Pools(std::vector<CPool>& pools, std::string& error) override;
  ETake Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) override;
  bool Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;
  bool Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
               std::string& error) override;

  // A block of values from pool for station, beyond every value given or reserved; false with
  // why where the pool has none left.
  bool Reserve(const std::string& pool, std::uint64_t values, const std::string& station, CReservation& got,
               std::string& error);
  // A value a station gave from its reservation, recorded where the line's rules allow it: the
  // value first recorded stands, and a value refused is kept as a conflict. standing: the unit's
  // value of that pool as the line now holds it (none where given was another unit's).
  bool Settle(const CUnitValue& given, ESettled& settled, std::optional<CUnitValue>& standing, std::string& error);
  bool Conflicts(std::vector<CValueConflict>& conflicts, std::string& error);
  bool Superseded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;
  // Whether the line saw another disk send rows under station's identity (key_reused).
  bool StationCloned(const std::string& station, bool& cloned, std::string& error);

 private:
  // The line's connection; none, with why, where it is not open.
  const CCentralConnection* Open(std::string& error) const;

  CCentralHistory& m_line;
};

}  // namespace flashgate
