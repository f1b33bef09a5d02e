// SPDX-License-Identifier: Apache-2.0
// The values a station gave from its reservations while the line's server could not be
// reached, sent to the line once it answers. The line's unique rules decide: the value first
// recorded stands; one that another unit holds, or a second value of one pool for a unit, is
// kept as a conflict (history --conflicts), and the station keeps what stands for the next run.
#pragma once

#include <cstddef>
#include <string>

#include "history/line_pools.h"
#include "history/station_reservations.h"

namespace flashgate {

struct CReservedSettlement {
  std::size_t recorded = 0;  // values the line now holds as given
  std::size_t refused = 0;   // values kept as conflicts: their units must be programmed again
};

bool SettleReservedValues(CStationReservations& station, CLinePools& line, CReservedSettlement& report,
                          std::string& error);

}  // namespace flashgate
