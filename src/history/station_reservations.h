// SPDX-License-Identifier: Apache-2.0
// Values the line's pools reserved for this station, kept in its history, so that while the
// line's server cannot be reached a new unit can still be given values no other station gives.
// A value given from a reservation is the line's only once the line has it (Settle): until then
// it is kept as reserved, and a clone of this station's disk holds the same reservations, which
// the line's unique rules catch when both are sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/unit_pool.h"

namespace flashgate {

struct CReservation {
  std::string pool;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t next = 0;  // the first value not given yet
};

class CStationReservations {
 public:
  // store: open, kept open by the caller for as long as this.
  explicit CStationReservations(CHistoryStore& store) : m_store(store) {}

  bool Keep(const CReservation& reservation, std::string& error);
  // How many blocks of count the station's reservations of pool still hold.
  bool BlocksLeft(const std::string& pool, std::uint32_t count, std::uint64_t& blocks, std::string& error);
  // The unit's value from the pool asked: the one this station keeps for it, else the next of a
  // reservation, kept as given here (reserved). Exhausted where no reservation holds a block.
  ETake Take(const CUnitValue& asked, CUnitValue& got, std::string& error);
  // The values given here that the line does not have yet.
  bool Unsettled(std::vector<CUnitValue>& values, std::string& error);
  // The line has answered for given: the unit's value is standing (the line's, which may be
  // another than given), or none where given is another unit's.
  bool Settle(const CUnitValue& given, const std::optional<CUnitValue>& standing, std::string& error);
  // Every reservation dropped: this station's disk is a clone, so its reservations are another's.
  bool Forget(std::string& error);

 private:
  CHistoryStore& m_store;
};

}  // namespace flashgate
