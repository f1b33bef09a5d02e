// SPDX-License-Identifier: Apache-2.0
// Replies carry no sequence number: a late copy of one reply (a device or network that repeats
// datagrams, or the answer to a re-send) looks exactly like the answer to the next request. If
// that request was lost, the copy would let the run go on without it. Inside the program-flash
// window the final CRC sees the gap; for boot flash nothing would.
//
// CQuietGuard learns how late copies come and says how long the link must have been quiet
// before a request goes out, so that no stale copy is still in flight: nothing that arrives
// before a request is sent can be its answer, and the link drains it. Until a copy has been
// seen, only requests whose answer nothing else checks wait (frames with data outside the
// window, and verify blocks a copy could pass); once one has been seen, every request does.
// The spell is the longest lag among the latest copies, half as long again, plus a floor, up to
// a cap: one copy held up by the scheduler does not slow the rest of the run. A request nothing
// else checks waits for the longest lag of the whole run.
//
// Whether a skip can be ruled out is judged over the whole run: a copy seen later than the
// quiet spell before any such request, even after it was sent, means one may have been passed.
// An erase reply can answer no frame and no block, so a copy of one switches nothing on.
//
// The answers to our own re-sent requests are not copies (CReplyDoubts takes them, with their
// lag from their own request). A copy's lag is told two ways: behind the latest reply of its
// code, which is what a quiet spell must outlast, and from that reply's request's first send,
// which is what an operator is shown. A copy carries nothing that names its reply, so one that
// falls behind a later answer is told from the later request: by the time between the two.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace flashgate {

struct CQuietTiming {
  using Duration = std::chrono::steady_clock::duration;
  Duration floor = std::chrono::milliseconds(1);               // the least spell, once it is needed
  Duration uncheckedFloor = std::chrono::milliseconds(50);     // before a request nothing else checks
  Duration cap = std::chrono::milliseconds(250);               // the longest spell
  Duration holdLimit = std::chrono::milliseconds(1000);        // a link that never goes quiet
  // How long a reply may still arrive after its request's last send (see CReplyDoubts).
  Duration replyLifetime = std::chrono::seconds(5);
};

class CQuietGuard {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  explicit CQuietGuard(CQuietTiming timing = {}) : m_timing(timing) {}
  void SetTiming(CQuietTiming timing) { m_timing = timing; }
  const CQuietTiming& Timing() const { return m_timing; }
  // A new run: nothing seen yet.
  void Reset();

  // A reply answered its request, last sent at lastSent and first at firstSent; its latency is
  // counted for program replies (the device writes and answers at once; erase and verify take
  // as long as the work), and lengthens the spell only before requests nothing else checks.
  void Accepted(std::uint8_t code, Clock::time_point at, Clock::time_point lastSent, Clock::time_point firstSent);
  // A valid reply that answered nothing outstanding: a copy of an earlier one. Returns its lag
  // behind the last reply of its code that was accepted, where there was one (none for an
  // erase reply, which teaches nothing).
  std::optional<Duration> Unanswered(std::uint8_t code, Clock::time_point at);

  // How long the link must be quiet before a request goes out; zero when it need not wait.
  // unchecked: nothing but this wait stands between a copy and a false answer.
  Duration QuietFor(bool unchecked) const;
  // A request that needed the spell went out; reached is false when the hold limit cut it short.
  void SentUnchecked(Duration quiet, bool reached);

  bool CopiesSeen() const { return m_copiesSeen; }
  // Behind the reply each copy repeats.
  Duration LongestCopyLag() const { return m_longestCopyLag; }
  // From the first send of the request each copy's reply answered.
  Duration LongestLagFromRequest() const { return m_longestLagFromRequest; }
  // A request nothing else checks went out before the link was quiet: the hold limit cut it.
  bool HoldCutShort() const { return m_cutShort; }
  // A copy of a reply to a program or verify request came later than the shortest spell before
  // a request nothing else checks (before or after it was sent).
  bool LateCopySeen() const;
  // Every request nothing else checks was sent after a spell longer than any copy seen.
  bool SkipRuledOut() const { return !m_cutShort && !LateCopySeen(); }

 private:
  static constexpr int kCodes = 8;
  static constexpr std::size_t kRecentCopies = 32;
  CQuietTiming m_timing;
  std::optional<Clock::time_point> m_lastAccepted[kCodes];
  Clock::time_point m_requestSent[kCodes] = {};
  bool m_copiesSeen = false;
  Duration m_longestCopyLag{};
  Duration m_longestLagFromRequest{};
  Duration m_longestRiskyLag{};  // copies of replies to program and verify requests
  Duration m_recentLags[kRecentCopies] = {};
  std::size_t m_nextRecent = 0;
  Duration m_longestLatency{};
  std::optional<Duration> m_shortestUncheckedQuiet;
  bool m_cutShort = false;
};

}  // namespace flashgate
