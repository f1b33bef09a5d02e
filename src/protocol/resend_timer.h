// SPDX-License-Identifier: Apache-2.0
// When to send a request again, learned in each run from the device's own answers, as TCP
// learned long ago (RFC 6298): a smoothed answer time and its variation, no sample from a request
// that was sent more than once (Karn's rule, since its answer may be to either copy), and a
// doubled time-out after each one that went unanswered, kept until an answer gives a sample again.
//
// The time-out is the smoothed time plus four variations, or half the smoothed time again where
// that is more: a device that always answers in 20 ms wanders a little all the same (its own
// scheduler, ours), and a variation learned near zero would send the next slow answer's request
// again for nothing. It is never shorter than a floor of 0.5 ms and never longer than the seed's
// spacing, which is where it starts before any answer came.
//
// Why 0.5 ms: on a LAN that answers in 0.1 ms, a loss costs about two floors (the wait before the
// re-send, then one learned time-out for a second answer to it, see CReplyDoubts), so the floor
// is what every lost datagram costs: 5% of a megabyte's 6,000 frames lost cost 0.6 s at 1 ms,
// twice the clean run. A re-send made early because a loaded machine woke late costs no more than
// that and is told apart by its second answer (on a machine with every core busy, a clean
// megabyte saw about as many early re-sends at 1 ms as at 0.5 ms); the variation grows with what
// the machine adds. Where the platform's wait keeps whole milliseconds (Windows), the floor is
// 1 ms in effect.
//
// While the link has lost nothing for the last kCleanAnswers answers, a re-send may go out up to
// kCleanLateness after its time-out. The waiter can then keep its timer beyond the kernel's next
// tick (4 ms at the usual 250 Hz) and set it every few milliseconds, instead of every few frames
// to a time before the tick, which makes the kernel reprogram its clock each time: on a virtual
// machine a trip to the hypervisor, about a twentieth of a clean run. Only the first loss after
// a clean stretch pays for it, at most those 4 ms; from then on the timing is exact again until
// the link has been clean as long again, so a link that keeps losing never waits the longer.
// Pure arithmetic: the engine asks it with the lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <optional>

namespace flashgate {

// How program and verify requests are sent again. learn: after the learned time-out, backed
// off on each loss; otherwise after each request's own spacing. Either way a request is given
// its seed's whole time (its sends times its spacing); limitSends (--retries given): at most its
// seed's sends within it, else as many as fit.
struct CResendTiming {
  bool learn = true;
  std::chrono::steady_clock::duration floor = std::chrono::microseconds(500);
  bool limitSends = false;
};

class CResendTimer {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr int kCleanAnswers = 1000;
  static constexpr Duration kCleanLateness = std::chrono::milliseconds(4);

  CResendTimer() = default;
  CResendTimer(Duration floor, Duration ceiling);
  // A new run: nothing learned, nothing backed off.
  void Reset();

  // An answer to a request that was sent once, rtt after it went out.
  void Sample(Duration rtt);
  // Before any sample, time out after this (within the floor and the ceiling) rather than after
  // the seed's spacing: a hint from another request that bounds this one's time, not a sample.
  void Hint(Duration timeout);
  // A request went unanswered for its time-out and is sent again: each time-out after it is
  // twice as long, up to the ceiling, until an answer gives a sample.
  void BackOff();
  // How long to wait for an answer before sending the request again.
  Duration Timeout() const;
  // How much later than Timeout() the request may be sent again: kCleanLateness from the run's
  // start until a request goes unanswered, and again once kCleanAnswers answers came after
  // that; else none.
  Duration Lateness() const;
  // The time-out as learned, without the back-off: how long an answer to a copy just sent may
  // take, which is what a re-sent request's second answer is waited for.
  Duration LearnedTimeout() const;
  // How long a re-sent request's answer, which came sinceLastCopy after its latest copy, is
  // followed by a wait for a second answer: one learned time-out; before anything was learned,
  // that answer's own lag (at least the floor), since the copies before it each waited the
  // seed's whole spacing, and a device that took that long for one takes about as long again.
  Duration SecondAnswerWait(Duration sinceLastCopy) const;
  // What was learned: the smoothed answer time, once an answer came.
  std::optional<Duration> Smoothed() const;
  Duration Floor() const { return m_floor; }
  Duration Ceiling() const { return m_ceiling; }
  // The seed's spacing of the request asked for now; what was learned stays.
  void SetCeiling(Duration ceiling) { m_ceiling = std::max(ceiling, m_floor); }

 private:
  Duration m_floor{std::chrono::microseconds(500)};
  Duration m_ceiling{std::chrono::seconds(1)};
  std::optional<Duration> m_smoothed;
  std::optional<Duration> m_hint;
  Duration m_variation{};
  int m_backOffs = 0;
  int m_answersSinceLoss = kCleanAnswers;
};

}  // namespace flashgate
