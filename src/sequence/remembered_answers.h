// SPDX-License-Identifier: Apache-2.0
// How long the device took to answer an erase and a verify in the station's earlier runs, and
// what that makes of the first erase and verify of this run. Within a run the link learns the
// device's answer times from its answers; before the first answer it knows nothing, and a lost
// first request would cost the seed's whole spacing (5 s). The station's history knows better:
// every earlier run recorded how long its erase and its first verify took when each was sent
// once. The slowest of the last twenty runs with the same boot loader (for a verify, over a range
// of about the same length), twice over, is when the request is sent again, never sooner than
// kMinRememberedResend and never later than the seed's spacing. The request keeps its whole time
// all the same, so a device slower than remembered still answers in it. Pure arithmetic.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/link_engine.h"

namespace flashgate {

// One earlier run's answer times, as the station's history keeps them; none where the request
// was not answered the first time it was sent (its answer may have been to either copy).
struct CAnswerSample {
  std::string loaderVersion;
  std::optional<double> eraseMs;
  std::optional<double> verifyMs;
  std::uint32_t verifyLength = 0;  // the range that first verify asked for, in bytes
};
// Newest first.
using CAnswerSamples = std::vector<CAnswerSample>;

inline constexpr std::size_t kRememberedRuns = 20;
inline constexpr std::chrono::milliseconds kMinRememberedResend{100};

// What the history says of the erase for a boot loader of loaderVersion; none where it holds no
// erase answered by one, or the loader gave no version.
std::optional<CRememberedAnswer> RememberedErase(const CAnswerSamples& samples, const std::string& loaderVersion,
                                                 std::chrono::milliseconds spacing);
// The same for a verify over length bytes: only runs whose first verify asked for between half
// and twice as many bytes count, since a CRC takes the device time in proportion.
std::optional<CRememberedAnswer> RememberedVerify(const CAnswerSamples& samples, const std::string& loaderVersion,
                                                  std::uint32_t length, std::chrono::milliseconds spacing);

}  // namespace flashgate
