// SPDX-License-Identifier: Apache-2.0
#include "history/utc_text.h"

#include <fmt/format.h>

namespace flashgate {

std::string UtcText(std::chrono::system_clock::time_point time) {
  // The calendar of the standard library: the same on every system, and no time zone involved.
  using namespace std::chrono;
  const auto millis = time_point_cast<milliseconds>(time);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss clock{millis - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

}  // namespace flashgate
