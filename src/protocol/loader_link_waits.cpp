// SPDX-License-Identifier: Apache-2.0
// The waits before a request goes out: for the link to be quiet (CQuietGuard), and for the
// answers still owed to our own re-sent requests and further erases (CReplyDoubts); and what a
// loader reply that answered nothing tells them.
#include "protocol/loader_link.h"

#include <algorithm>

namespace flashgate {

// A loader reply that answered nothing is either a further answer to one of our own re-sent
// requests, or a copy of an earlier reply, from which the link learns how late copies come.
// Either way the link was not quiet: a request held for quiet waits again from now.
void CLoaderLink::NoteUnanswered(CRequestSlot& slot, std::uint8_t code) {
  if (&slot != &m_slots[kBootLoader]) return;
  const auto now = Clock::now();
  m_lastNoise = now;
  if (Clock::duration sinceRequest{}; m_doubts.TakeSurplus(code, now, sinceRequest)) {
    m_lastOwedAnswer = now;
    if (code >= CMD_ERASE && code <= CMD_VERIFY) ++m_earlyResends;
    return ReportSurplus(code, sinceRequest);
  }
  m_guard.Unanswered(code, now);
  if (slot.holding) slot.quiet = std::max(slot.quiet, m_guard.QuietFor(slot.unchecked));
  ReportQuiet();
}

// Held until the link has been quiet for the guard's spell, if the request needs one, and
// until the answers still owed to re-sent requests are in, where they could pass for its own.
void CLoaderLink::Hold(CRequestSlot& slot, bool unchecked, Clock::time_point now) {
  slot.unchecked = unchecked;
  slot.quiet = m_guard.QuietFor(unchecked);
  slot.holdStart = now;
  slot.holding = slot.quiet > Clock::duration::zero() || HoldEnd(slot, now) > now;
  if (!slot.holding) return;
  ++m_heldRequests;
  ReportHold(slot, now);
}

// When the held request may go out, as far as is known now. The answers owed to re-sent
// requests (for one nothing else checks: until every window open when the hold began has
// closed) and to further erases are waited for whole; only the wait for quiet after them is
// cut at the hold limit, for a link that never goes quiet. That limit runs from the end of the
// wait for what was owed, however it ended: at its time, or at the last answer owed.
CLoaderLink::Clock::time_point CLoaderLink::HoldEnd(const CRequestSlot& slot, Clock::time_point now,
                                                    bool* cutShort) const {
  Clock::time_point owed = slot.holdStart;
  const auto stillOwed = slot.unchecked ? m_doubts.UncheckedWaitUntil(slot.command, slot.holdStart)
                                        : m_doubts.CheckedWaitUntil(slot.command, now);
  owed = std::max(owed, stillOwed.value_or(owed));
  owed = std::max(owed, m_doubts.EraseWaitUntil(now).value_or(owed));
  const Clock::time_point quietEnd = std::max(slot.holdStart, m_lastNoise) + slot.quiet;
  const Clock::time_point limit =
      std::max(owed, m_lastOwedAnswer) + std::max(m_guard.Timing().holdLimit, slot.quiet);
  if (cutShort != nullptr) *cutShort = quietEnd > limit;
  return std::max(owed, std::min(quietEnd, limit));
}

// How long the device takes over one copy of the slot's request, for the answers it may still
// owe: what its single-sent answers took, else the request's seed spacing.
CLoaderLink::Clock::duration CLoaderLink::WorkTime(const CRequestSlot& slot) const {
  if (slot.timer != nullptr) {
    if (const auto smoothed = slot.timer->Smoothed()) return *smoothed;
  }
  return std::chrono::milliseconds(slot.timeoutMs);
}

// When a request re-sent on a learned time-out runs out of time: its seed's whole time from its
// first send. A program frame that goes out while the device may still be erasing again for a
// copy of the erase that was sent early is given that time from the latest such erase could end,
// since the device takes the frame only after it.
CLoaderLink::Clock::time_point CLoaderLink::BudgetEnd(const CRequestSlot& slot, Clock::time_point now) const {
  Clock::time_point end = now + slot.Budget();
  if (slot.command == CMD_PROGRAM) {
    if (const auto erasing = m_doubts.EraseLatest(now)) end = std::max(end, *erasing + slot.Budget());
  }
  return end;
}

// What the station's history keeps of this run: how long its erase and its first verify took,
// where each was sent once (else its answer may be to either copy, and tells nothing).
void CLoaderLink::NoteAnswerTime(const CRequestSlot& slot, std::uint8_t code, Clock::duration answeredIn) {
  if (code == CMD_ERASE && slot.SendsUsed() == 1) m_eraseAnsweredIn = std::max(answeredIn, Clock::duration{1});
  if (code != CMD_VERIFY || m_verifyAnswered) return;
  m_verifyAnswered = true;
  if (slot.SendsUsed() != 1) return;
  m_verifyAnsweredIn = std::max(answeredIn, Clock::duration{1});
  m_verifyAnswerLength = slot.verifyLength;
}

}  // namespace flashgate
