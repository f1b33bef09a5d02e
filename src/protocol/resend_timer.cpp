// SPDX-License-Identifier: Apache-2.0
#include "protocol/resend_timer.h"

#include <algorithm>

namespace flashgate {
namespace {

// RFC 6298's gains: the smoothed time follows an eighth of each new sample, the variation a quarter.
constexpr int kSmoothing = 8;
constexpr int kVariationSmoothing = 4;
constexpr int kVariations = 4;
// Sixteen doublings take even the default 0.5 ms floor to about 33 s, well past the default 1 s
// ceiling.
constexpr int kMaxBackOffs = 16;

}  // namespace

// Lowering the floor to the ceiling keeps the two in order, which std::clamp requires; SetCeiling
// keeps that order by raising the ceiling instead.
CResendTimer::CResendTimer(Duration floor, Duration ceiling) : m_floor(std::min(floor, ceiling)), m_ceiling(ceiling) {}

void CResendTimer::Reset() {
  m_smoothed.reset();
  m_hint.reset();
  m_variation = {};
  m_backOffs = 0;
  m_answersSinceLoss = kCleanAnswers;
}

void CResendTimer::Sample(Duration rtt) {
  rtt = std::max(rtt, Duration::zero());
  if (!m_smoothed) {
    m_smoothed = rtt;
    m_variation = rtt / 2;
  } else {
    // The error is measured against the old smoothed time, so the variation must be updated first.
    // From 10 ms smoothed and 5 ms variation, an 18 ms answer gives 5.75 ms and 11 ms, a time-out
    // of 34 ms.
    const Duration error = rtt > *m_smoothed ? rtt - *m_smoothed : *m_smoothed - rtt;
    m_variation += (error - m_variation) / kVariationSmoothing;
    *m_smoothed += (rtt - *m_smoothed) / kSmoothing;
  }
  // A good answer brings the timing back.
  m_backOffs = 0;
  // Saturates, so a long clean run cannot overflow the count.
  m_answersSinceLoss = std::min(m_answersSinceLoss + 1, kCleanAnswers);
}

void CResendTimer::Hint(Duration timeout) { m_hint = timeout; }

void CResendTimer::BackOff() {
  m_backOffs = std::min(m_backOffs + 1, kMaxBackOffs);
  m_answersSinceLoss = 0;
}

CResendTimer::Duration CResendTimer::Lateness() const {
  return m_answersSinceLoss >= kCleanAnswers ? kCleanLateness : Duration::zero();
}

CResendTimer::Duration CResendTimer::LearnedTimeout() const {
  Duration timeout = m_hint.value_or(m_ceiling);
  if (m_smoothed) timeout = *m_smoothed + std::max(kVariations * m_variation, *m_smoothed / 2);
  return std::clamp(timeout, m_floor, m_ceiling);
}

CResendTimer::Duration CResendTimer::SecondAnswerWait(Duration sinceLastCopy) const {
  if (m_smoothed) return LearnedTimeout();
  return std::clamp(sinceLastCopy, m_floor, m_ceiling);
}

CResendTimer::Duration CResendTimer::Timeout() const {
  Duration timeout = LearnedTimeout();
  // Stopping at the ceiling keeps the doubling from overflowing; the last step may overshoot, as
  // 15 ms goes from 960 to 1920 ms under a 1 s ceiling, hence the final min.
  for (int i = 0; i < m_backOffs && timeout < m_ceiling; ++i) timeout *= 2;
  return std::min(timeout, m_ceiling);
}

std::optional<CResendTimer::Duration> CResendTimer::Smoothed() const { return m_smoothed; }

}  // namespace flashgate
