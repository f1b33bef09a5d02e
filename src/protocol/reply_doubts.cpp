// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply_doubts.h"

#include <algorithm>

#include "protocol/wire_protocol.h"

namespace flashgate {

void CReplyDoubts::Reset() { *this = CReplyDoubts(m_lifetime); }

// A device's work time (an erase, a CRC) wanders a little from one request to the next.
CReplyDoubts::Duration CReplyDoubts::WorkMargin(Duration workTime) {
  return workTime / 4 + std::chrono::milliseconds(250);
}

void CReplyDoubts::Forget(Clock::time_point now) {
  // An entry ending exactly now stays, since TakeSurplus still accepts a reply at that instant.
  std::erase_if(m_doubts, [&](const CDoubt& doubt) { return doubt.until < now; });
}

// A window only ever grows: what was waited for is never taken back.
void CReplyDoubts::SetWindowEnd(CDoubt& doubt, Clock::time_point lastAnswer) const {
  const Clock::time_point budgetEnd = doubt.firstSent + doubt.budget;
  const Clock::time_point lifetimeEnd = doubt.lastSent + m_lifetime;
  Clock::time_point workEnd = lastAnswer;
  if (doubt.surplus > 0) workEnd += doubt.surplus * doubt.workTime + WorkMargin(doubt.workTime);
  const Clock::time_point end = std::max({budgetEnd, lifetimeEnd, workEnd});
  if (end <= doubt.until) return;
  doubt.until = end;
  doubt.byLifetime = lifetimeEnd == end;
}

void CReplyDoubts::Widen(std::uint8_t code, const CDoubt& doubt) {
  if (code >= kCodes) return;
  std::optional<CWindow>& window = m_windows[code];
  if (window && window->end >= doubt.until) return;
  window = CWindow{doubt.until, doubt.firstSent, doubt.byLifetime};
}

void CReplyDoubts::Answered(const CAnswer& answer) {
  if (answer.sendsUsed <= 1) return;
  const auto further = static_cast<std::uint16_t>(answer.sendsUsed - 1);
  if (answer.code == CMD_ERASE) {
    // Measured from the first send: the answer may be to it, however late it came; unless the
    // device's erase time is known, when that is what each further erase takes.
    const Duration sinceFirst = answer.at - answer.firstSent;
    const Duration eraseTime = answer.workRemembered ? answer.workTime : sinceFirst;
    const Clock::time_point until = answer.at + eraseTime + WorkMargin(eraseTime);
    // Only a wait sized from what is remembered can end before a slower device is done.
    const Clock::time_point latest =
        answer.workRemembered ? std::max(until, answer.at + further * sinceFirst + WorkMargin(sinceFirst)) : until;
    m_erase = {further, eraseTime, answer.at, answer.firstSent, until, latest};
    return;
  }
  Forget(answer.at);
  if (m_doubts.size() == kMaxDoubts) m_doubts.erase(m_doubts.begin());
  CDoubt doubt{answer.code, answer.firstSent, answer.lastSent, {}, further, answer.budget, answer.workTime,
               answer.at + answer.checkedWait};
  SetWindowEnd(doubt, answer.at);
  m_doubts.push_back(doubt);
  Widen(answer.code, doubt);
}

bool CReplyDoubts::TakeSurplus(std::uint8_t code, Clock::time_point at, Duration& sinceRequest) {
  if (code == CMD_ERASE && m_erase.further > 0) {
    // The device erased again for a copy it received: the next may take as long.
    --m_erase.further;
    m_erase.eraseTime = std::max(m_erase.eraseTime, at - m_erase.lastAnswer);
    m_erase.lastAnswer = at;
    m_erase.until = at + m_erase.eraseTime + WorkMargin(m_erase.eraseTime);
    m_erase.latest = std::max(m_erase.latest, m_erase.until);
    sinceRequest = at - m_erase.firstSent;
  } else if (const auto owed = std::find_if(m_doubts.begin(), m_doubts.end(), [&](const CDoubt& doubt) {
               return doubt.code == code && doubt.surplus > 0 && at <= doubt.until;
             });
             owed != m_doubts.end()) {
    // The oldest answer owed; the device may still work through the copies after it.
    --owed->surplus;
    SetWindowEnd(*owed, at);
    Widen(code, *owed);
    sinceRequest = at - owed->firstSent;
  } else if (code < kCodes && m_windows[code] && at <= m_windows[code]->end) {
    // More answers than copies were counted, within the window: still none the next request's.
    sinceRequest = at - m_windows[code]->firstSent;
  } else {
    return false;
  }
  ++m_surplusAnswers;
  m_longestSurplusLag = std::max(m_longestSurplusLag, sinceRequest);
  return true;
}

std::optional<CReplyDoubts::Clock::time_point> CReplyDoubts::UncheckedWaitUntil(std::uint8_t code,
                                                                             Clock::time_point since) const {
  if (code >= kCodes || !m_windows[code] || m_windows[code]->end <= since) return std::nullopt;
  return m_windows[code]->end;
}

std::optional<CReplyDoubts::Clock::time_point> CReplyDoubts::CheckedWaitUntil(std::uint8_t code,
                                                                           Clock::time_point now) const {
  std::optional<Clock::time_point> until;
  for (const CDoubt& doubt : m_doubts) {
    // With the default checkedWait of zero the deadline is the answer's own time, so nothing is
    // waited for.
    if (doubt.code != code || doubt.surplus == 0 || doubt.checkedUntil <= now) continue;
    until = std::max(until.value_or(doubt.checkedUntil), doubt.checkedUntil);
  }
  return until;
}

std::optional<CReplyDoubts::Clock::time_point> CReplyDoubts::EraseWaitUntil(Clock::time_point now) const {
  if (m_erase.further == 0 || m_erase.until <= now) return std::nullopt;
  return m_erase.until;
}

std::optional<CReplyDoubts::Clock::time_point> CReplyDoubts::EraseLatest(Clock::time_point now) const {
  if (m_erase.further == 0 || m_erase.latest <= now) return std::nullopt;
  return m_erase.latest;
}

std::uint16_t CReplyDoubts::EraseAnswersAwaited(Clock::time_point now) const {
  // The stored count can outlast the deadline, so it is reported only while the wait runs.
  return EraseWaitUntil(now) ? m_erase.further : 0;
}

bool CReplyDoubts::LifetimeEndsWindow(std::uint8_t code) const {
  return code < kCodes && m_windows[code] && m_windows[code]->byLifetime;
}

}  // namespace flashgate
