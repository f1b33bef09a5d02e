/*
 * Carries a run as a chain of replies, where each answered request sends the next: reboot, info,
 * erase, program, verify, run. A run starts towards APP_PORT with a reboot request; once that is
 * answered or times out, the link is reopened towards LOADER_PORT for the remaining steps.
 * m_runActive spans the whole run and blocks loading a file, while m_sequenceActive covers erase
 * to verify and decides whether a reply may send the next request. Success and failure alike
 * finish in EndRun.
 */
#include "ui/program_sequence.h"

#include "ui/message_format.h"

namespace flashgate {

CProgramSequence::CProgramSequence(CSequenceWindow& window, CSequenceTiming timing)
    : m_window(window), m_timing(timing) {}

void CProgramSequence::OnProgram() {
  // Program is never a reset: a "Reset" that failed earlier must not cut this run short.
  m_resetOnly = false;
  // Checked before BeginReboot, so a device is not rebooted when there is nothing to program.
  if (!m_link.HasFile()) return Fail(kLogNoFile, ERunOutcome::InvalidInput);
  if (!BeginReboot(m_timing.reboot)) return;
  m_window.AppendLog(kLogWaitingBootLoader);
  m_window.EnableProgram(false);
}

void CProgramSequence::OnReset() {
  m_resetOnly = true;
  // Fail has already ended the run; the flag is dropped so that a later reboot answer is not taken
  // for a reset.
  if (!BeginReboot(m_timing.reset)) m_resetOnly = false;
}

bool CProgramSequence::BeginReboot(const CRequestTiming& timing) {
  const auto address = m_window.ReadDeviceAddress();
  if (!address) {
    Fail(kLogBadAddress, ERunOutcome::InvalidInput);
    return false;
  }
  if (!OpenTowards(APP_PORT, *address)) {
    Fail(kLogOpenPortFail, ERunOutcome::PortFailed);
    return false;
  }
  if (!m_link.StartWorker(&m_window.NotifyTarget())) {
    Fail(kLogWorkerFailed, ERunOutcome::LocalFailure);
    return false;
  }
  // From here until EndRun, LoadFirmware refuses to replace the image.
  m_runActive = true;
  m_link.BuildCommand(CMD_REBOOT, timing.sends, timing.timeoutMs);
  return true;
}

// The previous request's worker is stopped before its socket is closed and replaced; its
// scheduler has nothing left to send on these paths.
bool CProgramSequence::OpenTowards(std::uint16_t port, std::uint32_t address) {
  m_link.StopWorker();
  if (m_link.IsPortOpen(m_portType)) m_link.ClosePort();
  m_link.OpenPort(m_portType, port, address);
  return m_link.IsPortOpen(m_portType);
}

int CProgramSequence::OnLoaderTimeout(std::uint32_t code) {
  // Cleared first, so an erase or program reply that arrives late is logged but sends nothing
  // further.
  m_sequenceActive = false;
  if (code >= CMD_INFO && code <= CMD_VERIFY) {
    Fail(kLogNoResponse, ERunOutcome::NoResponse);
  } else if (code == CMD_REBOOT) {
    // The application has gone quiet after the reboot request: the expected outcome.
    OnLoaderReply(CMD_REBOOT, {});
  }
  return 1;
}

int CProgramSequence::OnLoaderReply(std::uint32_t code, std::span<const std::uint8_t> payload) {
  switch (code) {
    case CMD_INFO: {
      // A repeated info reply finds m_connected set and logs only the version; without this check
      // it would erase again in the middle of programming.
      if (!m_connected) {
        m_window.ClearLog();
        m_window.AppendLog(FormatMessage(kLogDeviceConnected));
        m_sequenceActive = true;
        m_link.BuildCommand(CMD_ERASE, m_timing.erase.sends, m_timing.erase.timeoutMs);
      }
      m_window.AppendLog(FormatMessage(kLogBootLoaderVersion, {VersionByte(payload, 0), VersionByte(payload, 1)}));
      m_connected = true;
      break;
    }
    case CMD_ERASE:
      m_window.AppendLog(kLogFlashErased);
      // When BuildCommand returns false, no program reply can be counted on to carry the run
      // forward, so it ends here.
      if (m_sequenceActive &&
          !m_link.BuildCommand(CMD_PROGRAM, m_timing.program.sends, m_timing.program.timeoutMs)) {
        m_sequenceActive = false;
        Fail(kLogNothingToProgram, ERunOutcome::InvalidInput);
      }
      break;
    case CMD_PROGRAM:
      m_window.AppendLog(kLogProgrammingCompleted);
      if (m_sequenceActive) {
        m_link.BuildCommand(CMD_VERIFY, m_timing.verify.sends, m_timing.verify.timeoutMs);
      }
      break;
    case CMD_VERIFY:
      OnVerifyReply(payload);
      break;
    case CMD_REBOOT:
      m_link.StopWorker();
      m_link.ClosePort();
      // Lets the next info reply count as a new connection and start the erase, also on a second
      // run.
      m_connected = false;
      if (m_resetOnly) {
        m_resetOnly = false;
        EndRun(ERunOutcome::ResetDone);
        break;
      }
      WaitForBootLoader();
      break;
    default:
      break;
  }
  return 1;
}

void CProgramSequence::WaitForBootLoader() {
  const auto address = m_window.ReadDeviceAddress();
  if (!address) return Fail(kLogBadAddress, ERunOutcome::InvalidInput);
  if (!OpenTowards(LOADER_PORT, *address)) return Fail(kLogOpenPortFail, ERunOutcome::PortFailed);
  if (!m_link.StartWorker(&m_window.NotifyTarget())) {
    return Fail(kLogWorkerFailed, ERunOutcome::LocalFailure);
  }
  m_link.BuildCommand(CMD_INFO, m_timing.info.sends, m_timing.info.timeoutMs);
  m_window.StartProgressTimer();
}

// The CRC comes low byte first: the payload 34 12 reads as 0x1234. The comparison does not depend
// on m_sequenceActive.
void CProgramSequence::OnVerifyReply(std::span<const std::uint8_t> payload) {
  // A reply too short to carry a CRC verifies nothing.
  const bool matched =
      payload.size() >= 2 && static_cast<std::uint16_t>(payload[0] | payload[1] << 8) == m_link.ImageCrc();
  m_sequenceActive = false;
  if (matched) {
    m_window.AppendLog(kLogVerificationSuccess);
    // The run request goes out only after a match, and the outcome is reported without waiting for
    // its answer. The port stays open until the next OpenTowards closes it.
    m_link.BuildCommand(CMD_RUN, m_timing.run.sends, m_timing.run.timeoutMs);
    EndRun(ERunOutcome::Verified);
  } else {
    m_window.AppendLog(kLogVerificationFailed);
    EndRun(ERunOutcome::VerificationFailed);
  }
}

void CProgramSequence::OnNotification(const CNotification& notification) {
  if (notification.message == WM_LOADER_REPLY) {
    OnLoaderReply(notification.code, notification.payload);
  } else if (notification.message == WM_LOADER_TIMEOUT) {
    OnLoaderTimeout(notification.code);
  }
}

bool CProgramSequence::LoadFirmware(const std::string& path) {
  if (m_runActive) {
    m_window.AppendLog(kLogLoadRefused);
    return false;
  }
  if (m_link.LoadHexFile(path)) {
    m_window.AppendLog(kLogHexLoaded);
    m_window.EnableProgram(true);
    return true;
  }
  m_window.AppendLog(kLogHexLoadFailed);
  m_window.AppendLog(m_link.LastLoadError());
  m_window.EnableProgram(false);
  return false;
}

void CProgramSequence::Fail(const char* line, ERunOutcome outcome) {
  m_window.AppendLog(line);
  EndRun(outcome);
}

void CProgramSequence::EndRun(ERunOutcome outcome) {
  m_runActive = false;
  // Program comes back only if a file is loaded. RunEnded is last, so the window is told when the
  // run is already over.
  m_window.EnableProgram(m_link.HasFile());
  m_window.RunEnded(outcome);
}

}  // namespace flashgate
