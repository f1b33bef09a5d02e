// SPDX-License-Identifier: Apache-2.0
// The Windows build cannot reach a line's history, and so no line pools: every call says so.
#include "history/line_pools.h"

namespace flashgate {

// Fails each call at once with kNoCentralText, without touching the line's history the object was
// given.
bool CLinePools::AddPool(const CPool&, bool, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CLinePools::Pools(std::vector<CPool>&, std::string& error) {
  error = kNoCentralText;
  return false;
}

// Failed rather than NoPool or Exhausted, since nothing was learned about the pool; got is left as
// the caller passed it.
ETake CLinePools::Take(const std::vector<CUnitValue>&, std::vector<CUnitValue>&, std::string& error) {
  error = kNoCentralText;
  return ETake::Failed;
}

bool CLinePools::Recorded(const std::string&, std::vector<CUnitValue>&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CLinePools::Holders(const std::string&, std::uint64_t, std::vector<CUnitValue>&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CLinePools::Reserve(const std::string&, std::uint64_t, const std::string&, CReservation&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CLinePools::Settle(const CUnitValue&, ESettled&, std::optional<CUnitValue>&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CLinePools::Conflicts(std::vector<CValueConflict>&, std::string& error) {
  error = kNoCentralText;
  return false;
}

// Values are emptied as well, so a list from an earlier call cannot be taken for this unit's.
bool CLinePools::Superseded(const std::string&, std::vector<CUnitValue>& values, std::string& error) {
  values.clear();
  error = kNoCentralText;
  return false;
}

// The answer is set to false along with the failure; only the return value tells this from a
// station known not to be cloned.
bool CLinePools::StationCloned(const std::string&, bool& cloned, std::string& error) {
  cloned = false;
  error = kNoCentralText;
  return false;
}

}  // namespace flashgate
