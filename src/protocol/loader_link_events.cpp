// SPDX-License-Identifier: Apache-2.0
// What the link tells of its own decisions (-v and the trace): a quiet spell, an answer taken
// for a re-sent request's own, the timing it settled on, a long hold. Each is told when it
// first applies and again only when it grows, so a long run does not repeat itself; and the
// figures it keeps for the result (Stats).
#include "protocol/loader_link.h"

#include <fmt/format.h>

namespace flashgate {

void CLoaderLink::ReportQuiet() {
  const Clock::duration quiet = m_guard.QuietFor(false);
  // Told when it first applies and whenever it grows by a quarter.
  if (!m_events || quiet <= m_reportedQuiet + m_reportedQuiet / 4) return;
  m_reportedQuiet = quiet;
  using Ms = std::chrono::duration<double, std::milli>;
  m_events(fmt::format("replies are repeated, up to {:.1f} ms after their request: each request now waits for "
                       "{:.1f} ms of quiet",
                       Ms(m_guard.LongestLagFromRequest()).count(), Ms(quiet).count()));
}

void CLoaderLink::ReportSurplus(std::uint8_t code, Clock::duration sinceRequest) {
  // Told when it first happens and whenever the lag grows by a quarter.
  if (!m_events || sinceRequest <= m_reportedSurplusLag + m_reportedSurplusLag / 4) return;
  m_reportedSurplusLag = sinceRequest;
  using Ms = std::chrono::duration<double, std::milli>;
  m_events(fmt::format("a re-sent {} request was answered again, {:.1f} ms after it was first sent; that answer "
                       "was taken for its own",
                       CommandName(code), Ms(sinceRequest).count()));
}

// What the link settled on for the frames, once they are all answered.
void CLoaderLink::ReportFrameTiming() {
  const auto smoothed = m_frameTimer.Smoothed();
  if (!m_events || !m_resendTiming.learn || !smoothed) return;
  using Ms = std::chrono::duration<double, std::milli>;
  m_events(fmt::format("frames answered in {:.2f} ms; re-sent after {:.1f} ms, up to {:.0f} ms later once {} frames "
                       "in a row were answered; a reply is taken to be gone {:.1f} s after its request's last send",
                       Ms(*smoothed).count(), Ms(m_frameTimer.LearnedTimeout()).count(),
                       Ms(CResendTimer::kCleanLateness).count(), CResendTimer::kCleanAnswers,
                       std::chrono::duration<double>(m_doubts.Lifetime()).count()));
}

void CLoaderLink::ReportHold(const CRequestSlot& slot, Clock::time_point now) {
  const Clock::time_point end = HoldEnd(slot, now);
  if (!m_events || end <= now + std::max(slot.quiet, m_guard.Timing().holdLimit) || end <= m_reportedHoldUntil) return;
  m_reportedHoldUntil = end;
  using Seconds = std::chrono::duration<double>;
  const std::uint16_t erases = m_doubts.EraseAnswersAwaited(now);
  m_events(erases > 0 ? fmt::format("the erase was sent more than once: up to {:.1f} s for the device's {} further "
                                    "erase answer{} before anything else is sent",
                                    Seconds(end - now).count(), erases, erases == 1 ? "" : "s")
                      : fmt::format("a re-sent request may still be answered again: the next {} request, which nothing "
                                    "else checks, waits up to {:.1f} s{}",
                                    CommandName(slot.command), Seconds(end - now).count(),
                                    slot.unchecked && m_doubts.LifetimeEndsWindow(slot.command)
                                        ? fmt::format(" (a reply is taken to be gone {:.1f} s after its request's last "
                                                      "send)",
                                                      Seconds(m_doubts.Lifetime()).count())
                                        : std::string()));
}

CLinkStats CLoaderLink::Stats() const {
  std::lock_guard guard(m_lock);
  using Ms = std::chrono::duration<double, std::milli>;
  CLinkStats stats;
  stats.loaderPort = m_loaderPort;
  stats.longestCopyLagMs = Ms(m_guard.LongestLagFromRequest()).count();
  stats.heldRequests = m_heldRequests;
  stats.resends = m_resends;
  stats.surplusAnswers = m_doubts.SurplusAnswers();
  stats.programAnswers = m_programAnswers;
  stats.requests = m_requests;
  stats.earlyResends = std::min(m_earlyResends, m_resends);
  stats.frameAnswerMs = Ms(m_frameTimer.Smoothed().value_or(Clock::duration::zero())).count();
  stats.frameResendMs = m_frameTimer.Smoothed() ? Ms(m_frameTimer.LearnedTimeout()).count() : 0.0;
  stats.lateCopySeen = m_guard.LateCopySeen();
  stats.quietCutShort = m_guard.HoldCutShort();
  stats.eraseAnswerMs = Ms(m_eraseAnsweredIn).count();
  stats.verifyAnswerMs = Ms(m_verifyAnsweredIn).count();
  stats.verifyAnswerLength = m_verifyAnsweredIn > Clock::duration::zero() ? m_verifyAnswerLength : 0;
  return stats;
}

}  // namespace flashgate
