// SPDX-License-Identifier: Apache-2.0
// A run as plain lines, for a pipe, a log file or a terminal that takes no cursor codes. One
// device: its log lines as they are, a line at each quarter of programming, and the result
// line. Many: each log line prefixed with its device, then a summary table. Reasons and
// --verbose phase lines go to stderr.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_output.h"
#include "run/run_reporter.h"

namespace flashgate::cli {

// "flashgate: DEVICE: erasing from 0.214 s, took 0.032 s".
std::string PhaseNote(const std::string& device, const CPhaseSpan& span);
// "flashgate: reason", or with many devices "flashgate: DEVICE: reason".
std::string ReasonNote(const CDeviceResult& result, bool manyDevices);
// 3072 as "3.0 KiB".
std::string SizeText(double bytes);

class CLineReporter : public CRunReporter {
 public:
  CLineReporter(COutput& output, ECommand command, std::vector<std::string> devices);

  void DeviceStarted(std::size_t) override {}
  void Log(std::size_t device, const std::string& text) override;
  void PhaseBegan(std::size_t, ERunPhase) override {}
  void PhaseEnded(std::size_t device, const CPhaseSpan& span) override;
  void Progress(std::size_t device, const CRunProgress& progress) override;
  void DeviceEnded(const CDeviceResult& result) override;
  void RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) override;

 protected:
  bool Single() const { return m_devices.size() == 1; }
  const std::string& Device(std::size_t index) const { return m_devices[index]; }
  std::size_t Count() const { return m_devices.size(); }
  COutput& Output() { return m_output; }

 private:
  COutput& m_output;
  ECommand m_command;
  std::vector<std::string> m_devices;
  std::uint64_t m_lastQuarter = 0;
  ERunPhase m_quarterPhase = ERunPhase::None;
};

}  // namespace flashgate::cli
