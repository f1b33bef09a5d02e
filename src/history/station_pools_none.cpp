// SPDX-License-Identifier: Apache-2.0
// The Windows build keeps no history, and so no station pools: every call says so.
#include "history/station_pools.h"

namespace flashgate {

// Meets the CStationPools interface without touching the store: each method puts kNoHistoryText in
// error and returns false, or ETake::Failed from Take. Output lists are left just as the caller
// passed them, so they are not to be read after a call.
bool CStationPools::AddPool(const CPool&, bool, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationPools::Pools(std::vector<CPool>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

ETake CStationPools::Take(const std::vector<CUnitValue>&, std::vector<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  // Failed rather than NoPool or Exhausted, which station_pools.cpp answers with advice to add or
  // extend a pool; neither would help here.
  return ETake::Failed;
}

bool CStationPools::Recorded(const std::string&, std::vector<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationPools::RememberLine(const std::vector<CPool>&, const std::vector<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationPools::LinePools(std::vector<CPool>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationPools::LineValues(const std::string&, std::vector<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationPools::Holders(const std::string&, std::uint64_t, std::vector<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

}  // namespace flashgate
