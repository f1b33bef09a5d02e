// SPDX-License-Identifier: Apache-2.0
// A run drawn live on a terminal that takes cursor codes: the only place that writes them.
// One device: its log lines, under a progress bar redrawn in place (phase, bar, bytes, rate,
// time left, cut to the width). Many: one line a device, redrawn in place; their reasons and
// the summary follow once the view is final. Everything else is as CLineReporter writes it.
#pragma once

#include <chrono>
#include <vector>

#include "cli/line_reporter.h"

namespace flashgate::cli {

class CLiveReporter : public CLineReporter {
 public:
  CLiveReporter(COutput& output, ECommand command, std::vector<std::string> devices);
  ~CLiveReporter() override;

  void DeviceStarted(std::size_t device) override;
  void Log(std::size_t device, const std::string& text) override;
  void PhaseBegan(std::size_t device, ERunPhase phase) override;
  void Progress(std::size_t device, const CRunProgress& progress) override;
  void DeviceEnded(const CDeviceResult& result) override;
  void RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct CLine {
    bool started = false;
    const char* outcome = nullptr;  // set once ended
    CRunProgress progress;
    Clock::time_point phaseSince{};
  };

  void ClearBar();
  void DrawBar(const CLine& line);
  std::string ViewLine(std::size_t device) const;
  void DrawView();

  std::vector<CLine> m_lines;
  std::vector<std::string> m_heldReasons;
  bool m_barShown = false;
  bool m_viewDrawn = false;
  Clock::time_point m_lastDraw{};
};

}  // namespace flashgate::cli
