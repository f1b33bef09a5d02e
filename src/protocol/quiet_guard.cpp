// SPDX-License-Identifier: Apache-2.0
#include "protocol/quiet_guard.h"

#include <algorithm>

#include "protocol/wire_protocol.h"

namespace flashgate {

// Learns from accepted replies and late copies how long the link must be quiet before a send.
// Accepted stores a time for each code, and Unanswered measures a copy's lag against it. QuietFor
// turns the lags into a spell, while SentUnchecked keeps the shortest spell used, which
// SkipRuledOut compares with the longest lag of the run.
void CQuietGuard::Reset() {
  const CQuietTiming timing = m_timing;
  *this = CQuietGuard(timing);
}

void CQuietGuard::Accepted(std::uint8_t code, Clock::time_point at, Clock::time_point lastSent,
                           Clock::time_point firstSent) {
  if (code >= kCodes) return;
  m_lastAccepted[code] = at;
  m_requestSent[code] = firstSent;
  if (code == CMD_PROGRAM) m_longestLatency = std::max(m_longestLatency, at - lastSent);
}

std::optional<CQuietGuard::Duration> CQuietGuard::Unanswered(std::uint8_t code, Clock::time_point at) {
  // An erase reply can answer no frame and no block: however late it comes, nothing need wait.
  if (code >= kCodes || code == CMD_ERASE || !m_lastAccepted[code]) return std::nullopt;
  const Duration lag = at - *m_lastAccepted[code];
  m_copiesSeen = true;
  m_longestCopyLag = std::max(m_longestCopyLag, lag);
  m_longestLagFromRequest = std::max(m_longestLagFromRequest, at - m_requestSent[code]);
  m_longestRiskyLag = std::max(m_longestRiskyLag, lag);
  // A ring: the 33rd copy overwrites the first. Slots not yet filled are zero and cannot raise the
  // maximum.
  m_recentLags[m_nextRecent] = lag;
  m_nextRecent = (m_nextRecent + 1) % kRecentCopies;
  return lag;
}

CQuietGuard::Duration CQuietGuard::QuietFor(bool unchecked) const {
  if (!unchecked && !m_copiesSeen) return Duration::zero();
  // Where nothing else checks, the longest of everything seen: copies and slow answers alike.
  const Duration recent = *std::max_element(std::begin(m_recentLags), std::end(m_recentLags));
  const Duration longest = unchecked ? std::max(m_longestCopyLag, m_longestLatency) : recent;
  // With the default timing, a 20 ms lag gives 20 + 10 + 1 = 31 ms, raised to 50 ms when
  // unchecked; 200 ms gives 301 ms, cut to 250 ms.
  Duration quiet = longest + longest / 2 + m_timing.floor;
  if (unchecked) quiet = std::max(quiet, m_timing.uncheckedFloor);
  return std::min(quiet, m_timing.cap);
}

void CQuietGuard::SentUnchecked(Duration quiet, bool reached) {
  m_shortestUncheckedQuiet = std::min(m_shortestUncheckedQuiet.value_or(quiet), quiet);
  m_cutShort = m_cutShort || !reached;
}

bool CQuietGuard::LateCopySeen() const {
  return m_shortestUncheckedQuiet && m_longestRiskyLag >= *m_shortestUncheckedQuiet;
}

}  // namespace flashgate
