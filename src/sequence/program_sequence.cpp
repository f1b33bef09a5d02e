#include "sequence/program_sequence.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "sequence/message_format.h"

namespace flashgate {
namespace {

std::string DottedAddress(std::uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr address{};
  address.s_addr = networkOrder;
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t Code(std::uint8_t code) { return 1u << code; }

// The replies and time-outs each state acts on. A reply of another code, a second answer to a
// request already answered, or a time-out of a request no longer current changes nothing: it
// could otherwise skip a frame, rewind a run or end a run that has moved on.
struct CStateRule {
  ESequenceState state;
  std::uint32_t replies;
  std::uint32_t timeouts;
};

constexpr CStateRule kStateRules[] = {
    {ESequenceState::Idle, kNone, kNone},
    // The engine reports an answered reboot request as its time-out: the reboot phase is over.
    {ESequenceState::Rebooting, kNone, Code(CMD_REBOOT)},
    {ESequenceState::RebootingAndAsking, Code(CMD_INFO), Code(CMD_REBOOT) | Code(CMD_INFO)},
    {ESequenceState::WaitingForLoader, Code(CMD_INFO), Code(CMD_INFO)},
    {ESequenceState::Checking, Code(CMD_VERIFY), Code(CMD_VERIFY)},
    {ESequenceState::Erasing, Code(CMD_ERASE), Code(CMD_ERASE)},
    {ESequenceState::Programming, Code(CMD_PROGRAM), Code(CMD_PROGRAM)},
    {ESequenceState::Verifying, Code(CMD_VERIFY), Code(CMD_VERIFY)},
};

bool Accepts(std::uint32_t codes, std::uint32_t code) { return code < 32 && (codes & (1u << code)) != 0; }

const CStateRule& RuleFor(ESequenceState state) {
  for (const auto& rule : kStateRules) {
    if (rule.state == state) return rule;
  }
  return kStateRules[0];
}

// How long the run request may take to leave before the worker stops.
constexpr std::chrono::milliseconds kRunSendLimit{500};

}  // namespace

CProgramSequence::CProgramSequence(CSequenceWindow& window, CSequenceTiming timing)
    : m_window(window), m_timing(timing) {}

void CProgramSequence::OnProgram() {
  if (IsRunActive()) return;
  // Program is never a reset: a "Reset" that failed earlier must not cut this run short.
  m_resetOnly = false;
  // Each run starts a fresh log, so nothing of an earlier run stands above this one's outcome.
  m_window.ClearLog();
  if (!m_link.HasFile()) return Fail(kLogNoFile, ERunOutcome::InvalidInput);
  if (!BeginReboot(m_timing.reboot, m_timing.rebootPhase == ERebootPhase::AskLoaderAtOnce)) return;
  m_window.AppendLog(kLogWaitingBootLoader);
  m_window.EnableProgram(false);
}

void CProgramSequence::OnReset() {
  if (IsRunActive()) return;
  m_resetOnly = true;
  if (!BeginReboot(m_timing.reset, false)) m_resetOnly = false;
}

bool CProgramSequence::BeginReboot(const CRequestTiming& timing, bool askLoader) {
  std::string why;
  const auto address = m_window.ReadDeviceAddress(why);
  if (!address) {
    Fail(why.empty() ? std::string(kLogBadAddress) : why + ". Nothing was sent", ERunOutcome::InvalidInput);
    return false;
  }
  // Read once: the run goes to this address whatever the window shows later.
  m_address = *address;
  if (!m_resetOnly) {
    m_window.AppendLog(fmt::format(kLogRunTarget, m_link.FilePath(), m_link.ImageCrc(), DottedAddress(m_address)));
  }
  m_deviceCrc.reset();
  m_failureDetail.clear();
  if (!OpenTowards(m_address)) {
    m_failureDetail = m_link.LastPortError();
    m_window.AppendLog(kLogOpenPortFail);
    Fail(m_failureDetail.empty() ? std::string("The system gave no reason") : m_failureDetail, ERunOutcome::PortFailed);
    return false;
  }
  if (!m_link.StartWorker(&m_window.NotifyTarget())) {
    Fail(kLogWorkerFailed, ERunOutcome::LocalFailure);
    return false;
  }
  // Where silence is the expected answer and the loader is asked only afterwards, the last
  // reboot send is given up after one pass.
  const ELastSend lastSend = askLoader || m_resetOnly ? ELastSend::FullTimeout : ELastSend::OnePass;
  m_link.BuildCommand(CMD_REBOOT, timing.sends, timing.timeoutMs, lastSend);
  m_state = ESequenceState::Rebooting;
  if (askLoader) {
    AskBootLoader();
    m_state = ESequenceState::RebootingAndAsking;
  }
  return true;
}

// One socket to the device for the whole run, opened after any earlier worker has stopped.
bool CProgramSequence::OpenTowards(std::uint32_t address) {
  m_link.StopWorker();
  if (m_link.IsPortOpen(m_portType)) m_link.ClosePort();
  m_link.OpenPort(m_portType, address);
  return m_link.IsPortOpen(m_portType);
}

void CProgramSequence::AskBootLoader() {
  m_link.BuildCommand(CMD_INFO, m_timing.info.sends, m_timing.info.timeoutMs);
  m_window.StartProgressTimer();
}

int CProgramSequence::OnLoaderTimeout(std::uint32_t code) {
  if (!Accepts(RuleFor(m_state).timeouts, code)) {
    ++m_droppedNotifications;
    return 1;
  }
  if (code == CMD_REBOOT) {
    OnRebootDone();
  } else {
    Fail(kLogNoResponse, ERunOutcome::NoResponse);
  }
  return 1;
}

int CProgramSequence::OnLoaderReply(std::uint32_t code, std::span<const std::uint8_t> payload) {
  if (!Accepts(RuleFor(m_state).replies, code)) {
    ++m_droppedNotifications;
    return 1;
  }
  switch (code) {
    case CMD_INFO: OnBootLoaderFound(payload); break;
    case CMD_ERASE: OnErased(); break;
    case CMD_PROGRAM: OnProgrammed(); break;
    case CMD_VERIFY: m_state == ESequenceState::Checking ? OnCheckReply(payload) : OnVerifyReply(payload); break;
    default: break;
  }
  return 1;
}

// The application has gone quiet after its reboot sends (the expected outcome), or answered
// them: either way it has been asked to reboot.
void CProgramSequence::OnRebootDone() {
  if (m_resetOnly) {
    m_resetOnly = false;
    return EndRun(ERunOutcome::ResetDone);
  }
  if (m_state == ESequenceState::Rebooting) AskBootLoader();  // the fixed phase
  m_state = ESequenceState::WaitingForLoader;
}

void CProgramSequence::OnBootLoaderFound(std::span<const std::uint8_t> payload) {
  // The loader is up: nothing more goes to the application.
  m_link.CancelCommand(CMD_REBOOT);
  m_window.AppendLog(FormatMessage(kLogDeviceConnected));
  m_window.AppendLog(FormatMessage(kLogBootLoaderVersion, {VersionByte(payload, 0), VersionByte(payload, 1)}));
  if (m_mode == EProgramMode::Reflash) return Erase();
  // The verify request needs nothing erased or written: it asks for the CRC of what is there.
  m_state = ESequenceState::Checking;
  if (!m_link.BuildCommand(CMD_VERIFY, m_timing.verify.sends, m_timing.verify.timeoutMs)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

void CProgramSequence::Erase() {
  m_state = ESequenceState::Erasing;
  if (!m_link.BuildCommand(CMD_ERASE, m_timing.erase.sends, m_timing.erase.timeoutMs)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

bool CProgramSequence::ReadDeviceCrc(std::span<const std::uint8_t> payload) {
  // A reply too short to carry a CRC verifies nothing.
  if (payload.size() >= 2) m_deviceCrc = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
  return payload.size() >= 2 && m_deviceCrc == m_link.ImageCrc();
}

// The run request goes out once, and has left before the worker stops.
void CProgramSequence::StartApplication(ERunOutcome outcome) {
  m_link.BuildCommand(CMD_RUN, m_timing.run.sends, m_timing.run.timeoutMs);
  m_link.WaitUntilSent(kRunSendLimit);
  EndRun(outcome);
}

void CProgramSequence::OnCheckReply(std::span<const std::uint8_t> payload) {
  if (ReadDeviceCrc(payload)) {
    m_window.AppendLog(fmt::format(kLogDeviceHoldsFile, m_link.ImageCrc()));
    return StartApplication(m_mode == EProgramMode::VerifyOnly ? ERunOutcome::Verified : ERunOutcome::UpToDate);
  }
  m_window.AppendLog(kLogDeviceDiffers);
  if (m_deviceCrc) m_window.AppendLog(fmt::format(kLogCrcMismatch, *m_deviceCrc, m_link.ImageCrc()));
  if (m_mode == EProgramMode::SkipIfSame) return Erase();
  // Only asked: the device goes back to the application it has.
  StartApplication(ERunOutcome::VerificationFailed);
}

void CProgramSequence::OnErased() {
  m_window.AppendLog(kLogFlashErased);
  m_state = ESequenceState::Programming;
  if (!m_link.BuildCommand(CMD_PROGRAM, m_timing.program.sends, m_timing.program.timeoutMs)) {
    Fail(kLogNothingToProgram, ERunOutcome::InvalidInput);
  }
}

void CProgramSequence::OnProgrammed() {
  m_window.AppendLog(kLogProgrammingCompleted);
  m_state = ESequenceState::Verifying;
  if (!m_link.BuildCommand(CMD_VERIFY, m_timing.verify.sends, m_timing.verify.timeoutMs)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

void CProgramSequence::OnVerifyReply(std::span<const std::uint8_t> payload) {
  if (ReadDeviceCrc(payload)) {
    m_window.AppendLog(kLogVerificationSuccess);
    StartApplication(ERunOutcome::Verified);
  } else {
    m_window.AppendLog(kLogVerificationFailed);
    if (m_deviceCrc) m_window.AppendLog(fmt::format(kLogCrcMismatch, *m_deviceCrc, m_link.ImageCrc()));
    EndRun(ERunOutcome::VerificationFailed);
  }
}

// The system refused a send outright: waiting out the re-sends would only hide its reason.
void CProgramSequence::OnSendRefused() {
  m_failureDetail = m_link.LastPortError();
  Fail(fmt::format(kLogSendRefused, m_failureDetail), ERunOutcome::NoResponse);
}

void CProgramSequence::OnNotification(const CNotification& notification) {
  if (notification.message == WM_LOADER_REPLY) {
    OnLoaderReply(notification.code, notification.payload);
  } else if (notification.message == WM_LOADER_TIMEOUT) {
    OnLoaderTimeout(notification.code);
  } else if (notification.message == WM_LOADER_SEND_FAILED && IsRunActive()) {
    OnSendRefused();
  }
}

bool CProgramSequence::LoadFirmware(const std::string& path) {
  if (IsRunActive()) {
    m_window.AppendLog(kLogLoadRefused);
    return false;
  }
  if (m_link.LoadHexFile(path)) {
    m_window.AppendLog(kLogHexLoaded);
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    m_link.FileRange(start, length, crc);
    m_window.AppendLog(fmt::format(kLogFileSummary, path, m_link.FileSummary().dataBytes, start, length, crc));
    m_window.EnableProgram(true);
    return true;
  }
  m_window.AppendLog(kLogHexLoadFailed);
  m_window.AppendLog(m_link.LastLoadError());
  m_window.EnableProgram(false);
  return false;
}

void CProgramSequence::Fail(const std::string& line, ERunOutcome outcome) {
  m_window.AppendLog(line);
  EndRun(outcome);
}

// A run that ended is over: no worker, no socket, so a late reply cannot start anything.
void CProgramSequence::EndRun(ERunOutcome outcome) {
  m_state = ESequenceState::Idle;
  m_link.StopWorker();
  m_link.ClosePort();
  m_window.EnableProgram(m_link.HasFile());
  m_window.RunEnded(outcome);
}

}  // namespace flashgate
