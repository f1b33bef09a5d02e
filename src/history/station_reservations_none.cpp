// SPDX-License-Identifier: Apache-2.0
// The Windows build keeps no history, and so no reservations: every call says so.
#include "history/station_reservations.h"

namespace flashgate {

bool CStationReservations::Keep(const CReservation&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationReservations::BlocksLeft(const std::string&, std::uint32_t, std::uint64_t&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

ETake CStationReservations::Take(const CUnitValue&, CUnitValue&, std::string& error) {
  error = kNoHistoryText;
  return ETake::Failed;
}

bool CStationReservations::Unsettled(std::vector<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationReservations::Settle(const CUnitValue&, const std::optional<CUnitValue>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CStationReservations::Forget(std::string& error) {
  error = kNoHistoryText;
  return false;
}

}  // namespace flashgate
