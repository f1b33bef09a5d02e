// SPDX-License-Identifier: Apache-2.0
// Answers to our own requests that may still be on their way. A request sent more than once and
// answered once can be answered again, by the device's answer to a copy it sent earlier or later,
// and nothing tells that answer from the next request's. A reply is taken to be gone once its
// stated lifetime has passed, as TCP takes a segment to be gone after its maximum lifetime. So,
// for each re-sent request, a window stays open until the latest of: its whole budget from its
// first send (its sends times its spacing), its last send plus the lifetime, and its last answer
// seen plus one device work time (and a margin) for each copy the device may still be working
// through, since the device handles one request at a time. Then:
//
// - A reply that answers nothing, of the code of such a request, while its window is open, is
//   drained as that request's: it is no copy made by the link, and it switches no quiet spell on.
//   That holds however many answers were placed already: a copy the link made could have taken
//   one of those places while the device's own answer is still under way.
// - A request that nothing else checks waits until every such window of its code has closed,
//   however short the quiet spells are and whatever came meanwhile: otherwise a late answer could
//   stand for its own, lost on the way. A reply held longer than its lifetime is past what any
//   wait can tell.
// - A request the CRC checks waits only a little (the learned time-out given at the answer) for
//   an answer still owed: a re-send that was only early, because the device was slow, is then
//   answered twice before the next request goes, and no answer is taken for the next one's.
// - An erase sent more than once may be carried out once for each copy the device received, one
//   after the other: before anything else is sent, the device is given time for each further
//   answer, the erase time measured so far and a margin, so that the first frame does not queue
//   behind an erase it knows nothing of.
//
// Pure bookkeeping: the engine calls it with the lock held and the times it saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/quiet_guard.h"

namespace flashgate {

class CReplyDoubts {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  // An answered request, as the engine saw it.
  struct CAnswer {
    std::uint8_t code = 0;
    Clock::time_point firstSent{};
    Clock::time_point lastSent{};
    std::uint16_t sendsUsed = 1;
    Duration budget{};          // its whole time: sends allowed times their spacing
    Clock::time_point at{};     // when the answer came
    Duration checkedWait{};     // how long a request the CRC checks waits for a further answer
    Duration workTime{};        // how long the device takes over one copy of it
    // An erase: workTime is what the station's history (or this answer) says an erase takes,
    // rather than the time since the first send, which holds every wait for a lost copy.
    bool workRemembered = false;
  };

  explicit CReplyDoubts(Duration lifetime = CQuietTiming{}.replyLifetime) : m_lifetime(lifetime) {}
  void SetLifetime(Duration lifetime) { m_lifetime = lifetime; }
  Duration Lifetime() const { return m_lifetime; }
  // A new run: nothing is owed; the lifetime stays.
  void Reset();

  void Answered(const CAnswer& answer);
  // A reply of code that answered nothing outstanding: true when it is drained as an answer to
  // one of our own requests; then sinceRequest is how long after that request's first send it came.
  bool TakeSurplus(std::uint8_t code, Clock::time_point at, Duration& sinceRequest);

  // Until when a request of code that nothing else checks must wait, for a hold that began at
  // since: the latest window of its code that was still open then (it may have closed since);
  // empty when none was.
  std::optional<Clock::time_point> UncheckedWaitUntil(std::uint8_t code, Clock::time_point since) const;
  // Until when a request of code that the CRC checks waits for an answer still owed; empty when
  // none is (every answer owed came, or the short wait is over).
  std::optional<Clock::time_point> CheckedWaitUntil(std::uint8_t code, Clock::time_point now) const;
  // Until when any request must wait for further erase answers; empty when none are awaited.
  std::optional<Clock::time_point> EraseWaitUntil(Clock::time_point now) const;
  // The latest a further erase answer can come, where the wait was sized from a remembered
  // erase time and so may end before a device that is slower than remembered is done; empty
  // when none are awaited.
  std::optional<Clock::time_point> EraseLatest(Clock::time_point now) const;

  // Answers drained so far in this run.
  std::uint64_t SurplusAnswers() const { return m_surplusAnswers; }
  // The longest a drained answer came after its request's first send.
  Duration LongestSurplusLag() const { return m_longestSurplusLag; }
  // Erase answers the device still owes after the first (0 once they came or the wait ended).
  std::uint16_t EraseAnswersAwaited(Clock::time_point now) const;
  // Whether the lifetime, rather than the budget or the device's work, ends code's latest window.
  bool LifetimeEndsWindow(std::uint8_t code) const;

 private:
  struct CDoubt {
    std::uint8_t code = 0;
    Clock::time_point firstSent{};
    Clock::time_point lastSent{};
    Clock::time_point until{};
    std::uint16_t surplus = 0;  // answers the device may still give
    Duration budget{};
    Duration workTime{};
    Clock::time_point checkedUntil{};
    bool byLifetime = false;  // the lifetime, not the budget or the work, ends its window
  };
  // The latest window of a code, kept apart from the doubts so that none is ever forgotten
  // while it is open.
  struct CWindow {
    Clock::time_point end{};
    Clock::time_point firstSent{};
    bool byLifetime = false;
  };
  struct CEraseWait {
    std::uint16_t further = 0;
    Duration eraseTime{};
    Clock::time_point lastAnswer{};
    Clock::time_point firstSent{};
    Clock::time_point until{};
    Clock::time_point latest{};
  };
  void Forget(Clock::time_point now);
  void Widen(std::uint8_t code, const CDoubt& doubt);
  // The doubt's window from its times, with lastAnswer its latest answer seen; sets byLifetime.
  void SetWindowEnd(CDoubt& doubt, Clock::time_point lastAnswer) const;
  static Duration WorkMargin(Duration workTime);

  static constexpr std::size_t kMaxDoubts = 256;
  static constexpr std::size_t kCodes = 8;
  Duration m_lifetime;
  std::vector<CDoubt> m_doubts;
  std::optional<CWindow> m_windows[kCodes];
  CEraseWait m_erase;
  std::uint64_t m_surplusAnswers = 0;
  Duration m_longestSurplusLag{};
};

}  // namespace flashgate
