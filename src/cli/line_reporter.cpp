// SPDX-License-Identifier: Apache-2.0
#include "cli/line_reporter.h"

#include <fmt/format.h>

#include "transport/udp_port.h"

namespace flashgate::cli {
namespace {

// What the summary says every successful device did.
const char* SummaryVerb(ECommand command) {
  // The word completes "3 of 4 devices ... in 2.0 s"; commands without a case of their own read
  // "verified".
  switch (command) {
    case ECommand::Reset: return "reset";
    case ECommand::Verify: return "hold this firmware";
    case ECommand::Info: return "answered";
    default: return "verified";
  }
}

// A dash stands for a CRC that is absent, so it cannot be mistaken for a real value of 0x0000.
std::string CrcText(const std::optional<std::uint16_t>& crc) { return crc ? fmt::format("0x{:04X}", *crc) : "-"; }

}  // namespace

std::string PhaseNote(const std::string& device, const CPhaseSpan& span) {
  return fmt::format("flashgate: {}: {} from {:.3f} s, {} {:.3f} s", device, span.phase, span.startS,
                     span.interrupted ? "interrupted after" : "took", span.durationS);
}

// Units are powers of 1024 and are chosen before rounding: 1536 gives "1.5 KiB", and 1048575, one
// byte short of a MiB, gives "1024.0 KiB".
std::string SizeText(double bytes) {
  if (bytes >= 1024.0 * 1024.0) return fmt::format("{:.1f} MiB", bytes / (1024.0 * 1024.0));
  if (bytes >= 1024.0) return fmt::format("{:.1f} KiB", bytes / 1024.0);
  return fmt::format("{:.0f} B", bytes);
}

CLineReporter::CLineReporter(COutput& output, ECommand command, std::vector<std::string> devices)
    : m_output(output), m_command(command), m_devices(std::move(devices)) {}

void CLineReporter::Log(std::size_t device, const std::string& text) {
  m_output.Line(Single() ? text : Device(device) + ": " + text);
}

void CLineReporter::PhaseEnded(std::size_t device, const CPhaseSpan& span) {
  if (m_output.Verbose()) m_output.Note(PhaseNote(Device(device), span));
}

// Without a terminal, a line at each quarter of the programming phase is enough for a log file.
void CLineReporter::Progress(std::size_t, const CRunProgress& progress) {
  // One quarter and one phase are remembered for the whole reporter, which works only while a
  // single device reports.
  if (!Single() || !m_output.Options().progress || m_output.Quiet()) return;
  // Done before the unit is checked, so a phase that does not count bytes also starts the quarters
  // afresh.
  if (progress.phase != m_quarterPhase) {
    m_quarterPhase = progress.phase;
    m_lastQuarter = 0;
  }
  if (progress.unit != EProgressUnit::Bytes || progress.total == 0) return;
  // Multiplied before the integer division, which rounds down: 520 of 1000 bytes is 2080 / 1000 =
  // 2, printed as 50%. The zero total was turned away above.
  const std::uint64_t quarter = progress.done * 4 / progress.total;
  // Quarter 0 never exceeds the starting value, and 4, the full amount, gets no line. A jump from
  // 20% to 80% prints only the 75% line.
  if (quarter <= m_lastQuarter || quarter >= 4) return;
  m_lastQuarter = quarter;
  m_output.Line(fmt::format("{}: {}% ({} of {})", PhaseLabel(progress.phase), quarter * 25,
                            SizeText(static_cast<double>(progress.done)), SizeText(static_cast<double>(progress.total))));
}

// A port failure gives two lines, the alert and then the reason, each with the same prefix.
std::string ReasonNote(const CDeviceResult& result, bool manyDevices) {
  const std::string prefix = manyDevices ? "flashgate: " + result.device + ": " : std::string("flashgate: ");
  // The window shows a port that cannot be set up in a message box of its own; here it is a line.
  const std::string alert = result.outcome == ERunOutcome::PortFailed ? prefix + kSocketCreationFailed + "\n" : "";
  return alert + prefix + result.reason;
}

void CLineReporter::DeviceEnded(const CDeviceResult& result) {
  if (!result.reason.empty()) m_output.Note(ReasonNote(result, !Single()));
  // With many devices the outcome waits for the table in RunFinished; only the reason is written
  // now.
  if (!Single()) return;
  // Unit data is reported only for a run that started, and the CRC of the unit's image is added
  // only when the report has one.
  if (!result.unitData.empty() && result.Started()) {
    const std::string crc = result.report.unitCrc ? fmt::format(" (the unit's image: CRC 0x{:04X})", *result.report.unitCrc) : "";
    m_output.Always("Unit data: " + UnitDataWords(result.unitData) + crc);
  }
  m_output.Always(ResultLine(result.outcome, result.Facts()));
}

void CLineReporter::RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) {
  if (Single()) return;
  std::string table = fmt::format("Summary: {} of {} devices {} in {:.1f} s\n", summary.succeeded, summary.total,
                                  SummaryVerb(m_command), summary.elapsedS);
  // The header's widths match the rows below: the time column is 7 wide, which a row fills with 6
  // for the number and 1 for the "s". Widths are minimums, so a longer device name shifts its row
  // and is not cut.
  table += fmt::format("{:<16} {:<20} {:<7} {:<10} {:>7}  {}", "device", "outcome", "crc", "device crc", "time", "reason");
  for (const CDeviceResult& result : results) {
    // A command that sends no file shows a dash here, whatever its report holds in fileCrc.
    const std::optional<std::uint16_t> fileCrc =
        SendsFile(result.command) ? std::optional<std::uint16_t>(result.report.fileCrc) : std::nullopt;
    table += fmt::format("\n{:<16} {:<20} {:<7} {:<10} {:>6.1f}s  {}", result.device, OutcomeName(result.outcome),
                         CrcText(fileCrc), CrcText(result.deviceCrc), result.elapsedS, result.reason);
  }
  m_output.Always(table);
}

}  // namespace flashgate::cli
