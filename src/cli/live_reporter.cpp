// SPDX-License-Identifier: Apache-2.0
#include "cli/live_reporter.h"

#include <fmt/format.h>

#include "cli/progress_line.h"

namespace flashgate::cli {
namespace {

using namespace std::chrono_literals;

// Limits only the view of many devices; the bar of a single device is redrawn at each update.
constexpr auto kViewPeriod = 250ms;
// Back to the first column, then erase to the end of the line, so a shorter text leaves no tail of
// the longer one before it.
constexpr const char* kEraseLine = "\r\033[K";

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The base class is built first and has taken the list by now, so the count comes from Count() and
// not from the emptied parameter.
CLiveReporter::CLiveReporter(COutput& output, ECommand command, std::vector<std::string> devices)
    : CLineReporter(output, command, std::move(devices)), m_lines(Count()) {}

// Takes the bar away even when the run stops before DeviceEnded has cleared it.
CLiveReporter::~CLiveReporter() { ClearBar(); }

// Does nothing when no bar is up, so it may be called before any line. The flush pushes the erase
// out before the caller writes its text.
void CLiveReporter::ClearBar() {
  if (!m_barShown) return;
  Output().Draw(kEraseLine);
  Output().FlushDrawn();
  m_barShown = false;
}

void CLiveReporter::DeviceStarted(std::size_t device) { m_lines[device].started = true; }

void CLiveReporter::Log(std::size_t device, const std::string& text) {
  if (!Single()) return;  // the view shows the device; its log lines would tear it
  ClearBar();
  CLineReporter::Log(device, text);
}

// Restarts the clock for the rate, which therefore covers the current phase alone.
void CLiveReporter::PhaseBegan(std::size_t device, ERunPhase) { m_lines[device].phaseSince = Clock::now(); }

void CLiveReporter::Progress(std::size_t device, const CRunProgress& progress) {
  CLine& line = m_lines[device];
  // Stored even when nothing is drawn, so the next redraw, whichever device sets it off, shows the
  // latest state of them all.
  line.progress = progress;
  if (Single()) return DrawBar(line);
  if (Clock::now() - m_lastDraw >= kViewPeriod) DrawView();
}

void CLiveReporter::DrawBar(const CLine& line) {
  const CRunProgress& progress = line.progress;
  if (progress.unit == EProgressUnit::None) return;
  std::vector<std::string> extras;
  if (progress.unit == EProgressUnit::Bytes) {
    const double seconds = Since(line.phaseSince);
    const double rate = PerSecond(static_cast<double>(progress.done), seconds);
    extras.push_back(fmt::format("{} / {}", SizeText(static_cast<double>(progress.done)),
                                 SizeText(static_cast<double>(progress.total))));
    // Without a rate there is no estimate, which also avoids a division by zero. With 102,400 of
    // 409,600 bytes done at 25,600 bytes a second, 307,200 remain and the bar says "25.0 KiB/s"
    // and "12 s left".
    if (rate > 0) {
      // The min keeps the unsigned subtraction from wrapping should done ever pass total; the time
      // left is then 0.
      const double left = static_cast<double>(progress.total - std::min(progress.total, progress.done)) / rate;
      extras.push_back(fmt::format("{}/s", SizeText(rate)));
      extras.push_back(fmt::format("{:.0f} s left", left));
    }
  } else {
    extras.push_back(fmt::format("send {} of {}", progress.done, progress.total));
  }
  Output().Draw(kEraseLine + FitProgressLine(PhaseLabel(progress.phase), progress.Fraction(), extras, Output().Columns()));
  m_barShown = true;
}

void CLiveReporter::DeviceEnded(const CDeviceResult& result) {
  if (Single()) {
    ClearBar();
    return CLineReporter::DeviceEnded(result);
  }
  // Only the pointer is kept, so the name must stay valid until the last DrawView.
  m_lines[result.index].outcome = OutcomeName(result.outcome);
  // Held back while the view is drawn, so they do not tear it.
  if (!result.reason.empty()) m_heldReasons.push_back(ReasonNote(result, true));
}

// The outcome is tested first, because an ended device still has its started flag and last
// progress and would otherwise go on showing its phase. It also covers a device that ended without
// having started.
std::string CLiveReporter::ViewLine(std::size_t device) const {
  const CLine& line = m_lines[device];
  std::string state;
  if (line.outcome != nullptr) {
    state = line.outcome;
  } else if (!line.started) {
    state = "waiting its turn";
  } else if (line.progress.phase == ERunPhase::Programming) {
    const double seconds = Since(line.phaseSince);
    state = fmt::format("programming {:3.0f}%  {:.1f} KiB/s", 100.0 * line.progress.Fraction(),
                        PerSecond(static_cast<double>(line.progress.done) / 1024.0, seconds));
  } else {
    state = PhaseName(line.progress.phase);
  }
  return fmt::format("{:<16} {}", Device(device), state);
}

// One line a device, redrawn in place; each cut short of the terminal's width, since a line
// that wraps would throw off the cursor-up count.
void CLiveReporter::DrawView() {
  const std::size_t columns = Output().Columns();
  // The first drawing has nothing to go back over; later ones move up one line per device,
  // "\033[3A" for three. Any other output between two drawings would shift the view, which is why
  // logs are skipped and reasons held back.
  std::string frame = m_viewDrawn ? fmt::format("\033[{}A", Count()) : std::string();
  // At a width of 0 or 1 the text is cut to nothing, but the newline stays, so the number of lines
  // still agrees with the cursor move.
  for (std::size_t i = 0; i < Count(); ++i) frame += kEraseLine + ViewLine(i).substr(0, columns > 1 ? columns - 1 : 0) + "\n";
  Output().Draw(frame);
  m_viewDrawn = true;
  m_lastDraw = Clock::now();
}

void CLiveReporter::RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) {
  if (!Single()) {
    // Drawn regardless of the period, so that the last outcomes appear. The reasons must come
    // after it, since another drawing would move up over them.
    DrawView();
    for (const std::string& reason : m_heldReasons) Output().Note(reason);
  }
  CLineReporter::RunFinished(summary, results);
}

}  // namespace flashgate::cli
