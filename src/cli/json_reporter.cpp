// SPDX-License-Identifier: Apache-2.0
#include "cli/json_reporter.h"

#include "cli/line_reporter.h"
#include "station/result_fields.h"
#include "station/run_history.h"

namespace flashgate::cli {
namespace {

// Writes a run's notifications as JSON events through COutput, with reasons and phase notes
// repeated as plain text. With many devices each result goes out as its device ends and
// RunFinished closes with a summary. With one device DeviceEnded only stores the result in
// m_result, and RunFinished must follow to print it.
constexpr auto kProgressPeriod = std::chrono::milliseconds(500);

}  // namespace

// m_lastProgress is sized from the member m_devices, which is declared earlier and so already
// filled; the parameter of that kind has been moved from by then.
CJsonReporter::CJsonReporter(COutput& output, std::vector<std::string> devices, CLineHistoryWait lineHistory)
    : m_output(output), m_devices(std::move(devices)), m_lineHistory(std::move(lineHistory)), m_lastProgress(m_devices.size()) {}

void CJsonReporter::DeviceStarted(std::size_t device) {
  m_output.Json({{"event", "start"}, {"device", m_devices[device]}});
}

void CJsonReporter::Log(std::size_t device, const std::string& text) { m_output.Json(LogEvent(m_devices[device], text)); }

void CJsonReporter::PhaseEnded(std::size_t device, const CPhaseSpan& span) {
  if (!m_output.Verbose()) return;
  m_output.Note(PhaseNote(m_devices[device], span));
  m_output.Json(PhaseEvent(m_devices[device], span));
}

void CJsonReporter::Progress(std::size_t device, const CRunProgress& progress) {
  if (!m_output.Options().progress || progress.unit == EProgressUnit::None) return;
  const auto now = std::chrono::steady_clock::now();
  // Progress inside the period is dropped, not queued: after an event at 0 ms, one at 300 ms is
  // lost and one at 500 ms goes out. The last progress of a phase may therefore never appear.
  if (now - m_lastProgress[device] < kProgressPeriod) return;
  m_lastProgress[device] = now;
  m_output.Json(ProgressEvent(m_devices[device], progress));
}

void CJsonReporter::DeviceEnded(const CDeviceResult& result) {
  if (!result.reason.empty()) {
    m_output.Json({{"event", "error"}, {"device", result.device}, {"text", result.reason}});
    m_output.Note(ReasonNote(result, m_devices.size() > 1));
  }
  nlohmann::json event = ResultEvent(result);
  // One device's result closes the run: it waits for what the run sends to the line's history.
  if (m_devices.size() == 1) {
    m_result = std::move(event);
    return;
  }
  m_output.JsonClosing(std::move(event));
}

void CJsonReporter::AddLineHistory(nlohmann::json& closing) {
  if (!m_lineHistory) return;
  // The test is whether a count exists, not whether it is above zero: a count of 0 is still
  // written, and only an empty optional leaves the field out.
  if (const std::optional<std::size_t> unsent = m_lineHistory()) closing["line_history_unsent"] = *unsent;
}

void CJsonReporter::RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) {
  if (m_devices.size() == 1) {
    if (!m_result) return;
    AddLineHistory(*m_result);
    m_output.JsonClosing(std::move(*m_result));
    // A moved-from optional still holds a value, so it is emptied here; a second call then prints
    // nothing.
    m_result.reset();
    return;
  }
  nlohmann::json event = SummaryEvent(summary, results);
  AddLineHistory(event);
  m_output.JsonClosing(std::move(event));
}

}  // namespace flashgate::cli
