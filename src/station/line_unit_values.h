// SPDX-License-Identifier: Apache-2.0
// Unit data at a station that sends to a line's history: the values come from the line's pools,
// never the station's own (two stations' own pools could overlap, and nothing would see it).
// Every value the line gives one of this station's units is kept in the station's history too,
// with the line's pools as last seen: while the line's server cannot be reached, a unit that has
// its values is programmed with them, and a unit that needs a new value is refused before
// anything is sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "history/central_history.h"
#include "history/line_pools.h"
#include "history/station_pools.h"

namespace flashgate {

inline constexpr const char* kLineUnreachableText = "the line's history cannot be reached: unit data needs it";

class CLineUnitValues : public CPoolStore {
 public:
  // station: the station's history, open; line: open for writing, or not open where its server
  // could not be reached (why says so).
  CLineUnitValues(CStationPools& station, std::unique_ptr<CCentralHistory> line, std::string why);

  bool Online() const { return m_pools != nullptr; }
  bool AddPool(const CPool& pool, bool extend, std::string& error) override;
  bool Pools(std::vector<CPool>& pools, std::string& error) override;
  ETake Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) override;
  bool Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;
  bool Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
               std::string& error) override;

 private:
  std::string Unreachable() const;

  CStationPools& m_station;
  std::unique_ptr<CCentralHistory> m_line;
  std::unique_ptr<CLinePools> m_pools;
  std::string m_why;
};

}  // namespace flashgate
