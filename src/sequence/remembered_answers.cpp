// SPDX-License-Identifier: Apache-2.0
#include "sequence/remembered_answers.h"

#include <algorithm>
#include <functional>

namespace flashgate {
namespace {

using Duration = std::chrono::steady_clock::duration;

// The slowest answer of the last kRememberedRuns samples that count, as the link is told it.
std::optional<CRememberedAnswer> Remembered(const CAnswerSamples& samples, const std::string& loaderVersion,
                                            std::chrono::milliseconds spacing,
                                            const std::function<std::optional<double>(const CAnswerSample&)>& answerMs) {
  // Samples may carry an empty version too, and the comparison below would match them to each
  // other although nothing shows they ran the same loader.
  if (loaderVersion.empty()) return std::nullopt;
  std::optional<double> slowestMs;
  std::size_t counted = 0;
  for (const CAnswerSample& sample : samples) {
    // Counts samples that passed the filters, not samples looked at, so skipped ones take no place
    // among the twenty. The newest come first, so stopping here leaves out the oldest.
    if (counted == kRememberedRuns) break;
    if (sample.loaderVersion != loaderVersion) continue;
    const std::optional<double> ms = answerMs(sample);
    if (!ms || *ms < 0.0) continue;
    ++counted;
    slowestMs = std::max(slowestMs.value_or(*ms), *ms);
  }
  if (!slowestMs) return std::nullopt;
  const auto slowest = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(*slowestMs));
  // std::clamp needs its lower bound no greater than its upper, so a spacing of 50 ms lowers the
  // floor to 50 ms.
  const Duration floor = std::min<Duration>(kMinRememberedResend, spacing);
  // With a 5000 ms spacing, 140 ms gives 280, 3 ms is raised to 100 and 4000 ms is cut to 5000.
  // The slowest time itself is passed on undoubled.
  return CRememberedAnswer{std::clamp<Duration>(2 * slowest, floor, spacing), slowest, counted};
}

}  // namespace

std::optional<CRememberedAnswer> RememberedErase(const CAnswerSamples& samples, const std::string& loaderVersion,
                                                 std::chrono::milliseconds spacing) {
  return Remembered(samples, loaderVersion, spacing, [](const CAnswerSample& sample) { return sample.eraseMs; });
}

std::optional<CRememberedAnswer> RememberedVerify(const CAnswerSamples& samples, const std::string& loaderVersion,
                                                  std::uint32_t length, std::chrono::milliseconds spacing) {
  const auto similar = [length](std::uint32_t other) {
    // Widened to 64 bits because doubling a large 32-bit length would wrap.
    return std::uint64_t{other} * 2 >= length && other <= std::uint64_t{length} * 2;
  };
  return Remembered(samples, loaderVersion, spacing, [&](const CAnswerSample& sample) {
    return similar(sample.verifyLength) ? sample.verifyMs : std::nullopt;
  });
}

}  // namespace flashgate
