// SPDX-License-Identifier: Apache-2.0
#include "station/line_unit_values.h"

#include <algorithm>

#include <fmt/format.h>

namespace flashgate {

CLineUnitValues::CLineUnitValues(CStationPools& station, std::unique_ptr<CCentralHistory> line, std::string why)
    : m_station(station), m_line(std::move(line)), m_why(std::move(why)) {
  if (m_line && m_line->IsOpen()) m_pools = std::make_unique<CLinePools>(*m_line);
}

std::string CLineUnitValues::Unreachable() const {
  return m_why.empty() ? kLineUnreachableText : fmt::format("{} ({})", kLineUnreachableText, m_why);
}

bool CLineUnitValues::AddPool(const CPool& pool, bool extend, std::string& error) {
  if (!Online()) {
    error = Unreachable();
    return false;
  }
  return m_pools->AddPool(pool, extend, error);
}

// The line's pools, kept as seen; while its server cannot be reached, as last seen here.
bool CLineUnitValues::Pools(std::vector<CPool>& pools, std::string& error) {
  if (!Online()) return m_station.LinePools(pools, error);
  if (!m_pools->Pools(pools, error)) return false;
  std::string ignored;
  m_station.RememberLine(pools, {}, ignored);
  return true;
}

ETake CLineUnitValues::Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) {
  if (Online()) {
    const ETake taken = m_pools->Take(asked, got, error);
    if (taken == ETake::Taken) {
      // Kept here too, for a later run of the unit while the server cannot be reached; the line
      // holds them either way.
      std::string ignored;
      m_station.RememberLine({}, got, ignored);
    }
    return taken;
  }
  got.clear();
  std::vector<CUnitValue> kept;
  for (const CUnitValue& one : asked) {
    if (!m_station.LineValues(one.unitKey, kept, error)) return ETake::Failed;
    const auto mine = std::find_if(kept.begin(), kept.end(), [&](const CUnitValue& v) { return v.pool == one.pool; });
    if (mine == kept.end()) {
      got.clear();
      error = Unreachable();
      return ETake::Failed;
    }
    got.push_back(*mine);
  }
  return ETake::Taken;
}

bool CLineUnitValues::Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  if (!Online()) return m_station.LineValues(unitKey, values, error);
  if (!m_pools->Recorded(unitKey, values, error)) return false;
  std::string ignored;
  m_station.RememberLine({}, values, ignored);
  return true;
}

bool CLineUnitValues::Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
                              std::string& error) {
  if (!Online()) {
    error = Unreachable();
    return false;
  }
  return m_pools->Holders(name, value, holders, error);
}

}  // namespace flashgate
