// SPDX-License-Identifier: Apache-2.0
#include "sequence/program_sequence.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "sequence/message_format.h"

namespace flashgate {
namespace {

// The address as it lies in memory, network order: the first byte is the first octet.
std::string DottedAddress(std::uint32_t networkOrder) {
  std::uint8_t octets[4] = {};
  std::memcpy(octets, &networkOrder, sizeof octets);
  return fmt::format("{}.{}.{}.{}", octets[0], octets[1], octets[2], octets[3]);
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

CProgramSequence::CProgramSequence(CSequenceWindow& window, CLinkEngine& link, CSequenceTiming timing)
    : m_window(window), m_timing(timing), m_link(link) {
  m_link.SetQuietTiming(m_timing.quiet);
}

void CProgramSequence::OnProgram() {
  if (IsRunActive()) return;
  ForgetLastRun();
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
  ForgetLastRun();
  m_resetOnly = true;
  if (!BeginReboot(m_timing.reset, false)) m_resetOnly = false;
}

void CProgramSequence::OnAskLoader() {
  if (IsRunActive()) return;
  ForgetLastRun();
  m_resetOnly = false;
  m_askOnly = true;
  if (!Connect()) {
    m_askOnly = false;
    return;
  }
  AskBootLoader();
  m_state = ESequenceState::WaitingForLoader;
}

void CProgramSequence::Stop() {
  m_state = ESequenceState::Idle;
  m_resetOnly = false;
  m_askOnly = false;
  m_link.StopWorker();
  m_link.ClosePort();
}

bool CProgramSequence::BeginReboot(const CRequestTiming& timing, bool askLoader) {
  if (!Connect()) return false;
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

// What an earlier run found is never taken for this one's, even where this one ends at once.
void CProgramSequence::ForgetLastRun() {
  m_report = CVerifyReport{};
  const CHexSummary summary = m_link.FileSummary();
  m_report.fileCrc = m_link.ImageCrc();
  m_report.bootFlashBytes = summary.bootFlashBytes;
  m_report.outsideBytes = summary.outsideBytes;
  m_failureDetail.clear();
  m_loaderVersion.clear();
  m_loaderAnswered = false;
  m_endedIn = ERunPhase::None;
}

// The target is read, the port opened and the worker started: what every run does first.
bool CProgramSequence::Connect() {
  std::string why;
  const auto address = m_window.ReadDeviceAddress(why);
  if (!address) {
    Fail(why.empty() ? std::string(kLogBadAddress) : why + ". Nothing was sent", ERunOutcome::InvalidInput);
    return false;
  }
  // Read once: the run goes to this address whatever the window shows later.
  m_address = *address;
  if (!m_resetOnly && !m_askOnly) {
    m_window.AppendLog(fmt::format(kLogRunTarget, m_link.FilePath(), m_link.ImageCrc(), DottedAddress(m_address)));
  }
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
  m_loaderAnswered = true;
  // A reply too short to carry a version claims none: the log keeps its line, and says so.
  const bool versioned = payload.size() >= 2;
  if (versioned) m_loaderVersion = fmt::format("{}.{}", VersionByte(payload, 0), VersionByte(payload, 1));
  const std::string versionLine = FormatMessage(kLogBootLoaderVersion, {VersionByte(payload, 0), VersionByte(payload, 1)});
  const auto logVersion = [&] {
    m_window.AppendLog(versionLine);
    if (!versioned) m_window.AppendLog(kLogNoVersion);
  };
  if (m_askOnly) {
    m_askOnly = false;
    logVersion();
    return EndRun(ERunOutcome::Connected);
  }
  // The loader is up: nothing more goes to the application.
  m_link.CancelCommand(CMD_REBOOT);
  m_window.AppendLog(FormatMessage(kLogDeviceConnected));
  logVersion();
  if (m_mode == EProgramMode::Reflash) return Erase();
  if (m_mode == EProgramMode::SkipIfSame && m_report.UncheckedBytes() > 0) {
    // The device cannot say whether it holds those bytes, so only a re-flash is sure.
    m_window.AppendLog(fmt::format(kLogUncheckedReflash, UncheckedBytesText(m_report)));
    return Erase();
  }
  // The verify requests need nothing erased or written: they ask for the CRC of what is there.
  BeginVerify(ESequenceState::Checking, true);
}

void CProgramSequence::Erase() {
  m_state = ESequenceState::Erasing;
  if (!m_link.BuildCommand(CMD_ERASE, m_timing.erase.sends, m_timing.erase.timeoutMs)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

// The whole range first, then (with blocks) each block, one request at a time; the first
// difference ends the check.
void CProgramSequence::BeginVerify(ESequenceState state, bool blocks) {
  m_state = state;
  m_plan = m_link.VerifyPlan(blocks);
  m_planStep = 0;
  m_report.blocksAsked = m_plan.size() - 1;
  m_report.blocksMatched = 0;
  m_report.mismatch.reset();
  m_confirming = false;
  AskVerifyStep();
}

void CProgramSequence::AskVerifyStep() {
  const CVerifyRange& range = m_plan[m_planStep];
  // A verify reply names no range: where the CRC expected here was asked for before, a late
  // copy of that reply would pass this step, so it waits for a quiet link first.
  const bool repeatsCrc = std::any_of(m_plan.begin(), m_plan.begin() + static_cast<std::ptrdiff_t>(m_planStep),
                                      [&](const CVerifyRange& earlier) { return earlier.crc == range.crc; });
  if (!m_link.BuildVerify(range, m_timing.verify.sends, m_timing.verify.timeoutMs, repeatsCrc || m_confirming)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

bool CProgramSequence::CheckVerifyStep(std::span<const std::uint8_t> payload) {
  const CVerifyRange& range = m_plan[m_planStep];
  // A reply too short to carry a CRC verifies nothing.
  std::optional<std::uint16_t> crc;
  if (payload.size() >= 2) crc = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
  if (m_planStep == 0) m_report.deviceCrc = crc;
  if (crc && *crc == range.crc) {
    if (m_planStep > 0) ++m_report.blocksMatched;
    return true;
  }
  m_report.mismatch = CVerifyMismatch{range, m_planStep == 0, crc};
  return false;
}

// True while a block is left to ask for (and asks for it).
bool CProgramSequence::NextVerifyStep() {
  m_confirming = false;
  if (++m_planStep >= m_plan.size()) return false;
  AskVerifyStep();
  return true;
}

// A block that seems to differ may have been answered by a late copy of the reply before it:
// it is asked once more after a quiet spell, and only a second difference counts.
bool CProgramSequence::ConfirmMismatch() {
  if (m_planStep == 0 || m_confirming) return false;
  m_confirming = true;
  m_report.mismatch.reset();
  AskVerifyStep();
  return true;
}

void CProgramSequence::LogMismatch() {
  const CVerifyMismatch& m = *m_report.mismatch;
  if (!m.deviceCrc) return m_window.AppendLog(kLogNoCrc);
  if (m.wholeRange) return m_window.AppendLog(fmt::format(kLogCrcMismatch, *m.deviceCrc, m.range.crc));
  m_window.AppendLog(fmt::format(kLogBlockMismatch, m.range.start, WithThousands(m.range.length), *m.deviceCrc, m.range.crc));
}

void CProgramSequence::UpdateReportFromLink() {
  const CLinkStats stats = m_link.Stats();
  m_report.longestCopyLagMs = stats.longestCopyLagMs;
  m_report.skipNotRuledOut = !stats.skipRuledOut;
  m_report.quietCutShort = stats.quietCutShort;
}

// The run request goes out once, and has left before the worker stops.
void CProgramSequence::StartApplication(ERunOutcome outcome) {
  m_link.BuildCommand(CMD_RUN, m_timing.run.sends, m_timing.run.timeoutMs);
  m_link.WaitUntilSent(kRunSendLimit);
  EndRun(outcome);
}

void CProgramSequence::OnCheckReply(std::span<const std::uint8_t> payload) {
  const bool matched = CheckVerifyStep(payload);
  if (matched ? NextVerifyStep() : ConfirmMismatch()) return;
  UpdateReportFromLink();
  if (matched && !m_report.skipNotRuledOut) {
    // Only a file the device can check whole is "held"; --skip-if-same never gets here with another.
    const bool whole = m_report.UncheckedBytes() == 0;
    m_window.AppendLog(whole ? fmt::format(kLogDeviceHoldsFile, m_report.fileCrc)
                             : fmt::format(kLogDeviceHoldsCheckable, m_report.fileCrc, UncheckedBytesText(m_report)));
    if (m_report.blocksAsked > 0) m_window.AppendLog(fmt::format(kLogBlocksMatch, m_report.blocksMatched));
    if (m_mode == EProgramMode::SkipIfSame) return StartApplication(ERunOutcome::UpToDate);
    return StartApplication(whole ? ERunOutcome::Verified : ERunOutcome::PartlyVerified);
  }
  m_window.AppendLog(kLogDeviceDiffers);
  if (matched) {
    m_window.AppendLog(VerifyFailureText(m_report));
  } else {
    LogMismatch();
  }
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
  BeginVerify(ESequenceState::Verifying, m_verifyBlocks);
}

void CProgramSequence::OnVerifyReply(std::span<const std::uint8_t> payload) {
  const bool matched = CheckVerifyStep(payload);
  if (matched ? NextVerifyStep() : ConfirmMismatch()) return;
  UpdateReportFromLink();
  if (matched && !m_report.skipNotRuledOut) {
    m_window.AppendLog(kLogVerificationSuccess);
    if (m_report.blocksAsked > 0) m_window.AppendLog(fmt::format(kLogBlocksMatch, m_report.blocksMatched));
    if (m_report.UncheckedBytes() > 0) m_window.AppendLog(fmt::format(kLogUncheckedBytes, UncheckedBytesText(m_report)));
    return StartApplication(ERunOutcome::Verified);
  }
  m_window.AppendLog(kLogVerificationFailed);
  if (matched) {
    // The CRC matched, but what it cannot see may be missing: the application is not started.
    m_window.AppendLog(VerifyFailureText(m_report));
  } else {
    LogMismatch();
  }
  EndRun(ERunOutcome::VerificationFailed);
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
  } else if (notification.message == WM_LOADER_SEND_FAILED) {
    if (IsRunActive()) {
      OnSendRefused();
    } else {
      ++m_droppedNotifications;
    }
  }
}

std::string FileSummaryLine(const std::string& path, const CHexSummary& summary, const CVerifyRange& range) {
  CVerifyReport unchecked;
  unchecked.bootFlashBytes = summary.bootFlashBytes;
  unchecked.outsideBytes = summary.outsideBytes;
  std::string line = fmt::format(kLogFileSummary, path, summary.dataBytes, range.start, range.length, range.crc);
  if (unchecked.UncheckedBytes() > 0) line += fmt::format(kLogFileUnchecked, UncheckedBytesText(unchecked));
  return line;
}

bool CProgramSequence::LoadFirmware(const std::string& path) {
  if (IsRunActive()) {
    m_window.AppendLog(kLogLoadRefused);
    return false;
  }
  if (m_link.LoadHexFile(path)) {
    m_window.AppendLog(kLogHexLoaded);
    m_window.AppendLog(FileSummaryLine(path, m_link.FileSummary(), m_link.FileRange()));
    m_window.EnableProgram(true);
    return true;
  }
  m_window.AppendLog(kLogHexLoadFailed);
  m_window.AppendLog(m_link.LastLoadError());
  m_window.EnableProgram(false);
  return false;
}

CRunProgress CProgramSequence::Progress() const {
  CRunProgress progress{Phase()};
  progress.resends = m_link.Stats().resends;
  if (m_state == ESequenceState::Programming) {
    progress.unit = EProgressUnit::Bytes;
    m_link.GetProgramBytes(progress.done, progress.total);
  } else if (m_state != ESequenceState::Idle && m_state != ESequenceState::Rebooting) {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    if (m_link.GetProgress(done, total)) progress = {progress.phase, done, total, EProgressUnit::Sends, progress.resends};
  }
  return progress;
}

void CProgramSequence::Fail(const std::string& line, ERunOutcome outcome) {
  m_window.AppendLog(line);
  EndRun(outcome);
}

// A run that ended is over: no worker, no socket, so a late reply cannot start anything.
void CProgramSequence::EndRun(ERunOutcome outcome) {
  m_endedIn = Phase();
  m_state = ESequenceState::Idle;
  m_askOnly = false;
  m_link.StopWorker();
  m_link.ClosePort();
  m_window.EnableProgram(m_link.HasFile());
  m_window.RunEnded(outcome);
}

}  // namespace flashgate
