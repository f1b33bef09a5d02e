// SPDX-License-Identifier: Apache-2.0
// Unit data at a station that sends to a line's history: the values come from the line's pools,
// never the station's own (two stations' own pools could overlap, and nothing would see it).
// Every value the line gives one of this station's units is kept in the station's history too,
// with the line's pools as last seen: while the line's server cannot be reached, a unit that has
// its values is programmed with them, and a unit that needs a new value is refused before
// anything is sent, unless the station reserves values ahead (reserve): then it is given the
// next of this station's reservation, which the line settles once it answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "history/central_history.h"
#include "history/line_pools.h"
#include "history/station_pools.h"
#include "history/station_reservations.h"

namespace flashgate {

inline constexpr const char* kLineUnreachableText = "the line's history cannot be reached: unit data needs it";
inline constexpr std::uint64_t kDefaultReserve = 32;

struct CLineReserve {
  std::uint64_t units = 0;  // how many units' values to hold reserved per pool; 0: none
  std::string station;      // this station's identity
};

class CLineUnitValues : public CPoolStore {
 public:
  // station: the station's pools, in history, open; line: open for writing, or not open where
  // its server could not be reached (why says so).
  CLineUnitValues(CHistoryStore& history, CStationPools& station, std::unique_ptr<CCentralHistory> line, std::string why,
                  CLineReserve reserve);

  bool Online() const { return m_pools != nullptr; }
  // Before the run's first take, with the pools (and values per unit) its fields take: settles
  // what this station gave from its reservations, drops them where the line saw this station's
  // disk cloned, and tops them up. What the operator should know, as notes; never fails a run.
  std::vector<std::string> Start(const std::vector<std::pair<std::string, std::uint32_t>>& pools);

  bool AddPool(const CPool& pool, bool extend, std::string& error) override;
  bool Pools(std::vector<CPool>& pools, std::string& error) override;
  ETake Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) override;
  bool Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;
  bool Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
               std::string& error) override;
  bool Superseded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;

 private:
  std::string Unreachable(const std::string& detail = {}) const;
  ETake TakeKept(const CUnitValue& asked, CUnitValue& got, std::string& error);

  CStationPools& m_station;
  CStationReservations m_reservations;
  std::unique_ptr<CCentralHistory> m_line;
  std::unique_ptr<CLinePools> m_pools;
  std::string m_why;
  CLineReserve m_reserve;
};

}  // namespace flashgate
