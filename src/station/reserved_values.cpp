// SPDX-License-Identifier: Apache-2.0
#include "station/reserved_values.h"

namespace flashgate {

bool SettleReservedValues(CStationReservations& station, CLinePools& line, CReservedSettlement& report,
                          std::string& error) {
  std::vector<CUnitValue> given;
  if (!station.Unsettled(given, error)) return false;
  for (const CUnitValue& value : given) {
    ESettled settled = ESettled::Recorded;
    std::optional<CUnitValue> standing;
    if (!line.Settle(value, settled, standing, error)) return false;
    // Settled on the line first: a settle cut off here is sent again, and the line answers the
    // same.
    if (!station.Settle(value, standing, error)) return false;
    ++(settled == ESettled::Recorded ? report.recorded : report.refused);
  }
  return true;
}

}  // namespace flashgate
