// SPDX-License-Identifier: Apache-2.0
// Answers to our own requests that may still be on their way. A request sent more than once and
// answered once can be answered again, by the device's answer to a copy it sent earlier or later,
// and nothing tells that answer from the next request's. So:
//
// - A reply that answers nothing, of the code of such a request, within that request's whole
//   budget (its sends times its spacing, from its first send), is taken for that surplus answer,
//   once for each copy sent beyond the one answered: it is no copy made by the link, and it
//   switches no quiet spell on.
// - A request that nothing else checks waits until every such budget of a request of its code has
//   passed, however short the quiet spells are and whatever came meanwhile (a copy made by the
//   link looks like an answer owed): otherwise a late answer could stand for its own, lost on the
//   way. An answer held longer than its request's budget is past what any wait can tell.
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

namespace flashgate {

class CReplyDoubts {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  // A new run: nothing is owed.
  void Reset();

  // A request of code, first sent at firstSent and sent sendsUsed times, was answered at `at`;
  // budget is its whole time (sends allowed times their spacing).
  void Answered(std::uint8_t code, Clock::time_point firstSent, std::uint16_t sendsUsed, Duration budget,
                Clock::time_point at, Duration checkedWait = Duration::zero());
  // A reply of code that answered nothing outstanding: true when it is a surplus answer to one
  // of our own requests; then sinceRequest is how long after that request's first send it came.
  bool TakeSurplus(std::uint8_t code, Clock::time_point at, Duration& sinceRequest);

  // Until when a request of code that nothing else checks must wait; empty when it need not.
  std::optional<Clock::time_point> UncheckedWaitUntil(std::uint8_t code, Clock::time_point now) const;
  // Until when a request of code that the CRC checks waits for an answer still owed; empty when
  // none is (every answer owed came, or the short wait is over).
  std::optional<Clock::time_point> CheckedWaitUntil(std::uint8_t code, Clock::time_point now) const;
  // Until when any request must wait for further erase answers; empty when none are awaited.
  std::optional<Clock::time_point> EraseWaitUntil(Clock::time_point now) const;

  // Surplus answers taken so far in this run.
  std::uint64_t SurplusAnswers() const { return m_surplusAnswers; }
  // The longest a surplus answer came after its request's first send.
  Duration LongestSurplusLag() const { return m_longestSurplusLag; }
  // Erase answers the device still owes after the first (0 once they came or the wait ended).
  std::uint16_t EraseAnswersAwaited(Clock::time_point now) const;

 private:
  struct CDoubt {
    std::uint8_t code = 0;
    Clock::time_point firstSent{};
    Clock::time_point until{};
    std::uint16_t surplus = 0;
    Clock::time_point checkedUntil{};
  };
  struct CEraseWait {
    std::uint16_t further = 0;
    Duration eraseTime{};
    Clock::time_point lastAnswer{};
    Clock::time_point firstSent{};
    Clock::time_point until{};
  };
  void Forget(Clock::time_point now);
  static Duration EraseMargin(Duration eraseTime);

  static constexpr std::size_t kMaxDoubts = 64;
  std::vector<CDoubt> m_doubts;
  CEraseWait m_erase;
  std::uint64_t m_surplusAnswers = 0;
  Duration m_longestSurplusLag{};
};

}  // namespace flashgate
