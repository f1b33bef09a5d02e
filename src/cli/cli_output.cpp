// SPDX-License-Identifier: Apache-2.0
#include "cli/cli_output.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "cli/progress_line.h"
#include "cli/stderr_writer.h"
#include "cli/terminal_style.h"

namespace flashgate::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::string Size(double bytes) {
  if (bytes >= 1024.0 * 1024.0) return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024.0));
  if (bytes >= 1024.0) return fmt::format("{:.1f} KiB", bytes / 1024.0);
  return fmt::format("{:.0f} B", bytes);
}

// Text that is not UTF-8 (a Latin-1 file name, say) is replaced, never fatal: a script must
// always get its line. A write to a closed stdout is dropped and the run goes on.
void PrintJson(const nlohmann::json& object) {
  const std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

CStderrWriter& Stderr() { return CStderrWriter::Instance(); }

// A stdout line follows what went to stderr before it, where both reach one log (2>&1); a
// stderr nobody reads delays it by no more than this.
void KeepOrderWithStderr() { Stderr().Flush(std::chrono::milliseconds(20)); }

}  // namespace

COutput::COutput(COutputOptions options)
    : m_options(options),
      m_terminal(DrawsLive(STDERR_FILENO) && options.progress && !options.json && !options.quiet &&
                 !options.trace && !options.verbose) {}

std::size_t COutput::Columns() const { return TerminalColumns(STDERR_FILENO); }
std::size_t COutput::Rows() const { return TerminalRows(STDERR_FILENO); }

COutput::~COutput() { ClearBar(); }

void COutput::ClearBar() {
  if (!m_barShown) return;
  Stderr().Write("\r\033[K");
  // A stdout line that follows must not be drawn before the bar is gone; a terminal reads at once.
  Stderr().Flush(std::chrono::milliseconds(100));
  m_barShown = false;
}

void COutput::Log(const std::string& text) {
  if (m_options.json) return PrintJson({{"event", "log"}, {"text", text}});
  if (m_options.quiet) return;
  ClearBar();
  KeepOrderWithStderr();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void COutput::Error(const std::string& text) {
  if (m_options.json) {
    PrintJson({{"event", "error"}, {"text", text}});
  }
  ClearBar();
  Stderr().Write("flashgate: " + text + "\n");
}

void COutput::Progress(const CProgress& progress) {
  const auto now = Clock::now();
  if (progress.phase != m_phase) {
    m_phase = progress.phase;
    m_phaseStart = now;
    m_lastQuarter = 0;
  }
  if (!m_options.progress) return;
  if (m_options.json) {
    if (now - m_lastJsonProgress < std::chrono::milliseconds(500)) return;
    m_lastJsonProgress = now;
    return PrintJson({{"event", "progress"}, {"phase", progress.phase}, {"position", progress.position},
                      {"range", progress.range}, {"unit", progress.bytes ? "bytes" : "sends"}});
  }
  if (m_options.quiet) return;
  if (m_terminal) return DrawBar(progress);
  PlainProgress(progress);
}

void COutput::PlainProgress(const CProgress& progress) {
  // Without a terminal, a line at each quarter of the programming phase is enough for a log file.
  if (!progress.bytes || progress.range == 0) return;
  const std::uint64_t quarter = progress.position * 4 / progress.range;
  if (quarter <= m_lastQuarter || quarter >= 4) return;
  m_lastQuarter = quarter;
  std::printf("%s: %llu%% (%s of %s)\n", progress.phase.c_str(),
              static_cast<unsigned long long>(quarter * 25), Size(static_cast<double>(progress.position)).c_str(),
              Size(static_cast<double>(progress.range)).c_str());
  std::fflush(stdout);
}

void COutput::DrawBar(const CProgress& progress) {
  const double fraction =
      progress.range == 0 ? 0.0 : static_cast<double>(progress.position) / static_cast<double>(progress.range);
  std::vector<std::string> extras;
  if (progress.bytes) {
    const double seconds = std::chrono::duration<double>(Clock::now() - m_phaseStart).count();
    const double rate = seconds > 0.05 ? static_cast<double>(progress.position) / seconds : 0.0;
    extras.push_back(fmt::format("{} / {}", Size(static_cast<double>(progress.position)),
                                 Size(static_cast<double>(progress.range))));
    if (rate > 0) {
      const double left = static_cast<double>(progress.range - std::min(progress.range, progress.position)) / rate;
      extras.push_back(fmt::format("{}/s", Size(rate)));
      extras.push_back(fmt::format("{:.0f} s left", left));
    }
  } else {
    extras.push_back(fmt::format("send {} of {}", progress.position, progress.range));
  }
  Stderr().Write("\r\033[K" + FitProgressLine(progress.phase, fraction, extras, Columns()));
  m_barShown = true;
}

void COutput::Event(const nlohmann::json& event) {
  if (m_options.json) PrintJson(event);
}

void COutput::Line(const std::string& text) {
  if (m_options.json || m_options.quiet) return;
  KeepOrderWithStderr();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void COutput::Draw(const std::string& text) { Stderr().Write(text); }

void COutput::Note(const std::string& text) {
  ClearBar();
  Stderr().Write(text + "\n");
}

void COutput::Result(const std::string& text, nlohmann::json result) {
  ClearBar();
  if (m_options.json) {
    result["event"] = "result";
    if (const std::uint64_t dropped = Stderr().Dropped()) result["stderr_dropped"] = dropped;
    return PrintJson(result);
  }
  KeepOrderWithStderr();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace flashgate::cli
