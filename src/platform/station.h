// SPDX-License-Identifier: Apache-2.0
// Who and where a run is, for its history row, and the process's limits.
#pragma once

#include <cstdint>
#include <string>

namespace flashgate::platform {

// This computer's name; empty when the system does not say.
std::string HostName();
// The name of the user the program runs as; empty when the system does not say.
std::string UserName();
// This process's id.
std::int64_t ProcessId();
// The time of day on this computer's clock, "10:31:02", for seconds since 1970 (UTC).
std::string LocalTimeOfDay(std::int64_t unixSeconds);
// The start of the hour on this computer's clock that holds unixSeconds, as seconds since 1970.
std::int64_t LocalHourStart(std::int64_t unixSeconds);
// Raises the soft limit on open descriptors to the hard one: a run of many devices holds a
// socket and a wake-up for each (POSIX; Windows has no such limit to raise).
void RaiseOpenFileLimit();

}  // namespace flashgate::platform
