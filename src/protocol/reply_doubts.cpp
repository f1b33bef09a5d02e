// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply_doubts.h"

#include <algorithm>

#include "protocol/wire_protocol.h"

namespace flashgate {

// Keeps account of the answers still owed to requests that were sent more than once. Answered
// opens an entry, TakeSurplus counts it down as late replies come, and the wait queries read the
// deadlines without changing anything. Erase has a single record, replaced by the next re-sent
// erase; other codes share a list in the order they were answered.
void CReplyDoubts::Reset() { *this = CReplyDoubts{}; }

// A device's erase time wanders a little from one erase to the next.
CReplyDoubts::Duration CReplyDoubts::EraseMargin(Duration eraseTime) {
  return eraseTime / 4 + std::chrono::milliseconds(250);
}

void CReplyDoubts::Forget(Clock::time_point now) {
  // An entry ending exactly now stays, since TakeSurplus still accepts a reply at that instant.
  std::erase_if(m_doubts, [&](const CDoubt& doubt) { return doubt.until < now; });
}

void CReplyDoubts::Answered(std::uint8_t code, Clock::time_point firstSent, std::uint16_t sendsUsed, Duration budget,
                            Clock::time_point at, Duration checkedWait) {
  // Also keeps the subtraction below from wrapping when the count is zero.
  if (sendsUsed <= 1) return;
  const auto further = static_cast<std::uint16_t>(sendsUsed - 1);
  if (code == CMD_ERASE) {
    // Measured from the first send: the answer may be to it, however late it came.
    const Duration eraseTime = at - firstSent;
    // Answered 12 s after the first send, an erase is waited for until 12 + 12 + 3.25 = 27.25 s
    // after it.
    m_erase = {further, eraseTime, at, firstSent, at + eraseTime + EraseMargin(eraseTime)};
    return;
  }
  Forget(at);
  if (m_doubts.size() == kMaxDoubts) m_doubts.erase(m_doubts.begin());
  m_doubts.push_back({code, firstSent, firstSent + budget, further, at + checkedWait});
}

bool CReplyDoubts::TakeSurplus(std::uint8_t code, Clock::time_point at, Duration& sinceRequest) {
  if (code == CMD_ERASE && m_erase.further > 0) {
    // The device erased again for a copy it received: the next may take as long.
    --m_erase.further;
    // Further erases run one after the other, so the gap between answers measures the latest one.
    // Taking the maximum means a quick erase never shortens the wait.
    m_erase.eraseTime = std::max(m_erase.eraseTime, at - m_erase.lastAnswer);
    m_erase.lastAnswer = at;
    m_erase.until = at + m_erase.eraseTime + EraseMargin(m_erase.eraseTime);
    sinceRequest = at - m_erase.firstSent;
  } else {
    // The search runs from the front, so the earliest answered request still owed gets the reply.
    const auto owed = std::find_if(m_doubts.begin(), m_doubts.end(), [&](const CDoubt& doubt) {
      return doubt.code == code && doubt.surplus > 0 && at <= doubt.until;
    });
    if (owed == m_doubts.end()) return false;
    // The entry stays even at zero, because UncheckedWaitUntil goes by its deadline and not by
    // this count.
    --owed->surplus;
    sinceRequest = at - owed->firstSent;
  }
  ++m_surplusAnswers;
  m_longestSurplusLag = std::max(m_longestSurplusLag, sinceRequest);
  return true;
}

std::optional<CReplyDoubts::Clock::time_point> CReplyDoubts::UncheckedWaitUntil(std::uint8_t code,
                                                                             Clock::time_point now) const {
  std::optional<Clock::time_point> until;
  for (const CDoubt& doubt : m_doubts) {
    if (doubt.code != code || doubt.until <= now) continue;
    until = std::max(until.value_or(doubt.until), doubt.until);
  }
  return until;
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

std::uint16_t CReplyDoubts::EraseAnswersAwaited(Clock::time_point now) const {
  // The stored count can outlast the deadline, so it is reported only while the wait runs.
  return EraseWaitUntil(now) ? m_erase.further : 0;
}

}  // namespace flashgate
