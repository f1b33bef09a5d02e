// SPDX-License-Identifier: Apache-2.0
#include "station/line_unit_values.h"

#include <algorithm>

#include <fmt/format.h>

#include "station/reserved_values.h"

namespace flashgate {

// Answers requests for unit values from the line's pools when the line's connection was open at
// construction, and otherwise from what this station kept. The choice is made once, by whether
// m_pools is created here, so an object does not change sides during its life. Online answers are
// copied into the station's history, and the offline paths read those copies first and then the
// reservations. Start belongs before the first take, since it settles and refills the reservations
// that offline takes use up.
CLineUnitValues::CLineUnitValues(CHistoryStore& history, CStationPools& station, std::unique_ptr<CCentralHistory> line,
                                 std::string why, CLineReserve reserve)
    : m_station(station), m_reservations(history), m_line(std::move(line)), m_why(std::move(why)),
      m_reserve(std::move(reserve)) {
  if (m_line && m_line->IsOpen()) m_pools = std::make_unique<CLinePools>(*m_line);
}

// Puts the reason the connection failed in brackets and the detail of the present request after a
// colon, leaving out whichever is empty.
std::string CLineUnitValues::Unreachable(const std::string& detail) const {
  std::string text = m_why.empty() ? kLineUnreachableText : fmt::format("{} ({})", kLineUnreachableText, m_why);
  return detail.empty() ? text : text + ": " + detail;
}

// Settling comes before the clone check and the refill, so values already given are offered to the
// line before any reservation is dropped. A failure there becomes a note and the refill still goes
// on.
std::vector<std::string> CLineUnitValues::Start(const std::vector<std::pair<std::string, std::uint32_t>>& pools) {
  std::vector<std::string> notes;
  if (!Online()) return notes;
  std::string error;
  CReservedSettlement settled;
  if (!SettleReservedValues(m_reservations, *m_pools, settled, error)) {
    notes.push_back("unit data: the values given from this station's reservations could not all be sent: " + error);
  } else if (settled.refused > 0) {
    notes.push_back(fmt::format("unit data: {} value(s) given from this station's reservations are held by other units "
                                "or by the unit itself already: flashgate history --conflicts lists the units to "
                                "program again",
                                settled.refused));
  }
  // A station that holds no reserve still settles what it gave earlier, but skips the clone check
  // and the refill.
  if (m_reserve.units == 0) return notes;
  bool cloned = false;
  // When the line cannot tell whether the station was cloned, nothing is reserved, because two
  // disks with one identity could hand out the same values.
  if (!m_pools->StationCloned(m_reserve.station, cloned, error)) {
    notes.push_back("unit data: no values were reserved: " + error);
    return notes;
  }
  if (cloned) {
    m_reservations.Forget(error);
    notes.push_back("unit data: the line saw another disk send rows under this station's identity (a cloned history?): "
                    "this station reserves no values, and its reservations are dropped; give it a history of its own");
    return notes;
  }
  for (const auto& [pool, count] : pools) {
    std::uint64_t left = 0;
    if (!m_reservations.BlocksLeft(pool, count, left, error)) {
      notes.push_back("unit data: " + error);
      continue;
    }
    // Blocks are units' worth of values. With 32 units wanted, 30 blocks left and 4 values per
    // unit, (32 - 30) * 4 = 8 values are asked for. Leaving early when enough are left also keeps
    // the unsigned subtraction from wrapping round.
    if (left >= m_reserve.units) continue;
    CReservation reservation;
    // Keep runs only after Reserve succeeded, and a failure of either costs this pool alone: the
    // loop goes on to the next.
    if (!m_pools->Reserve(pool, (m_reserve.units - left) * count, m_reserve.station, reservation, error) ||
        !m_reservations.Keep(reservation, error)) {
      notes.push_back(fmt::format("unit data: no more values reserved from {}: {}", pool, error));
    }
  }
  return notes;
}

// A pool is defined on the line or not at all; nothing is stored here to be added later.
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

// While the server cannot be reached: the value this station keeps for the unit, else one of
// its reservation.
ETake CLineUnitValues::TakeKept(const CUnitValue& asked, CUnitValue& got, std::string& error) {
  std::vector<CUnitValue> kept;
  if (!m_station.LineValues(asked.unitKey, kept, error)) return ETake::Failed;
  const auto mine = std::find_if(kept.begin(), kept.end(), [&](const CUnitValue& v) { return v.pool == asked.pool; });
  // The unit's earlier value is given again, so repeated runs offline use up no further reserved
  // values.
  if (mine != kept.end()) {
    got = *mine;
    return ETake::Taken;
  }
  if (m_reserve.units == 0) {
    error = Unreachable();
    return ETake::Failed;
  }
  // Any result other than Taken is turned into Failed, with the reservation's own reason kept as
  // the detail.
  if (m_reservations.Take(asked, got, error) == ETake::Taken) return ETake::Taken;
  error = Unreachable(error);
  return ETake::Failed;
}

// Online the line decides for all the values asked in one call. Offline there are two passes: the
// first only looks, and the second takes.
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
  // Every pool's reservation checked first, so that no reserved value goes to a unit refused for
  // want of another.
  for (const CUnitValue& one : asked) {
    std::vector<CUnitValue> kept;
    std::uint64_t blocks = 0;
    if (!m_station.LineValues(one.unitKey, kept, error)) return ETake::Failed;
    const bool has = std::any_of(kept.begin(), kept.end(), [&](const CUnitValue& v) { return v.pool == one.pool; });
    // A unit that has its value needs no block. With no reserve configured the refusal is left to
    // TakeKept in the second pass.
    if (has || m_reserve.units == 0) continue;
    if (!m_reservations.BlocksLeft(one.pool, one.count, blocks, error)) return ETake::Failed;
    if (blocks == 0) {
      error = Unreachable(fmt::format("no value this station reserved from the line's pool {} is left", one.pool));
      return ETake::Failed;
    }
  }
  // The second pass can still fail, so got is emptied then and the caller never sees values for
  // only some of the pools.
  for (const CUnitValue& one : asked) {
    const ETake taken = TakeKept(one, got.emplace_back(), error);
    if (taken != ETake::Taken) {
      got.clear();
      return taken;
    }
  }
  return ETake::Taken;
}

// Offline this gives only what this station has kept for the unit. The online answer refreshes
// that copy, and failing to store it does not fail the call.
bool CLineUnitValues::Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  if (!Online()) return m_station.LineValues(unitKey, values, error);
  if (!m_pools->Recorded(unitKey, values, error)) return false;
  std::string ignored;
  m_station.RememberLine({}, values, ignored);
  return true;
}

// While the server cannot be reached none are known here: a device that holds one is refused
// as holding other data, which is the safe side.
bool CLineUnitValues::Superseded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) {
  // Cleared first, so that the offline answer is a success with an empty list rather than the
  // caller's old values.
  values.clear();
  return !Online() || m_pools->Superseded(unitKey, values, error);
}

// Offline this fails instead of answering with no holders, since a unit of another station may
// hold the value and an empty list would deny it.
bool CLineUnitValues::Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
                              std::string& error) {
  if (!Online()) {
    error = Unreachable();
    return false;
  }
  return m_pools->Holders(name, value, holders, error);
}

}  // namespace flashgate
