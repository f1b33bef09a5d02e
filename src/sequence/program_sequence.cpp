// SPDX-License-Identifier: Apache-2.0
#include "sequence/program_sequence.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "sequence/message_format.h"

namespace flashgate {
namespace {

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
    {ESequenceState::CheckingUnitData, Code(CMD_VERIFY), Code(CMD_VERIFY)},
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

CProgramSequence::CProgramSequence(CSequenceEvents& events, CLinkEngine& link, CNotifyTarget& notify,
                                   const CHexImageFile* firmware, CSequenceTiming timing)
    : m_events(events), m_notify(notify), m_firmware(firmware), m_timing(timing), m_link(link) {
  m_link.SetQuietTiming(m_timing.quiet);
  m_link.SetResendTiming(m_timing.resend);
}

void CProgramSequence::OnProgram(const CSequenceTarget& target) {
  Start(target, m_skipIfSame ? EProgramMode::SkipIfSame : EProgramMode::Reflash);
}

void CProgramSequence::OnVerify(const CSequenceTarget& target) { Start(target, EProgramMode::VerifyOnly); }

void CProgramSequence::Start(const CSequenceTarget& target, EProgramMode mode) {
  if (IsRunActive()) return;
  m_target = target;
  m_mode = mode;
  ForgetLastRun();
  // Program is never a reset: a "Reset" that failed earlier must not cut this run short.
  m_resetOnly = false;
  if (m_firmware == nullptr || !m_firmware->IsOpen()) return Fail(kLogNoFile, ERunOutcome::InvalidInput);
  // The engine packs the frames from a cursor of its own, at the file's start.
  m_link.UseRecords(m_unitData.overlay ? CHexRecordCursor(m_unitData.overlay) : CHexRecordCursor(*m_firmware));
  if (!BeginReboot(m_timing.reboot, m_timing.rebootPhase == ERebootPhase::AskLoaderAtOnce)) return;
  m_events.Log(kLogWaitingBootLoader);
}

void CProgramSequence::OnReset(const CSequenceTarget& target) {
  if (IsRunActive()) return;
  m_target = target;
  ForgetLastRun();
  m_resetOnly = true;
  if (!BeginReboot(m_timing.reset, false)) m_resetOnly = false;
}

void CProgramSequence::OnAskLoader(const CSequenceTarget& target) {
  if (IsRunActive()) return;
  m_target = target;
  ForgetLastRun();
  m_resetOnly = false;
  m_askOnly = true;
  if (!Connect()) {
    m_askOnly = false;
    return;
  }
  AskBootLoader();
  SetState(ESequenceState::WaitingForLoader);
}

void CProgramSequence::SetState(ESequenceState state) {
  if (state == m_state) return;
  m_state = state;
  m_events.StateChanged(state);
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
  if (askLoader) AskBootLoader();
  SetState(askLoader ? ESequenceState::RebootingAndAsking : ESequenceState::Rebooting);
  return true;
}

// What an earlier run found is never taken for this one's, even where this one ends at once.
void CProgramSequence::ForgetLastRun() {
  m_report = FileReport(m_firmware);
  if (m_unitData.overlay) m_report.unitCrc = m_unitData.overlay->Range().crc;
  m_unitDataFound.clear();
  m_failureDetail.clear();
  m_loaderVersion.clear();
  m_loaderAnswered = false;
  m_verifyAsked = false;
  m_endedIn = ERunPhase::None;
}

// The port opened towards the target and the worker started: what every run does first.
bool CProgramSequence::Connect() {
  if (m_target.address == 0) {
    Fail(kLogBadAddress, ERunOutcome::InvalidInput);
    return false;
  }
  if (!m_resetOnly && !m_askOnly) {
    m_events.Log(fmt::format(kLogRunTarget, m_firmware->Path(), m_report.fileCrc, m_target.text));
  }
  if (!OpenTowards(m_target.address)) {
    m_failureDetail = m_link.LastPortError();
    m_events.Log(kLogOpenPortFail);
    Fail(m_failureDetail.empty() ? std::string("The system gave no reason") : m_failureDetail, ERunOutcome::PortFailed);
    return false;
  }
  if (!m_link.StartWorker(&m_notify)) {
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

void CProgramSequence::AskBootLoader() { m_link.BuildCommand(CMD_INFO, m_timing.info.sends, m_timing.info.timeoutMs); }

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
    case CMD_VERIFY: OnVerifyAnswer(payload); break;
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
  SetState(ESequenceState::WaitingForLoader);
}

void CProgramSequence::OnBootLoaderFound(std::span<const std::uint8_t> payload) {
  m_loaderAnswered = true;
  // A reply too short to carry a version claims none: the log keeps its line, and says so.
  const bool versioned = payload.size() >= 2;
  if (versioned) m_loaderVersion = fmt::format("{}.{}", VersionByte(payload, 0), VersionByte(payload, 1));
  const std::string versionLine = FormatMessage(kLogBootLoaderVersion, {VersionByte(payload, 0), VersionByte(payload, 1)});
  const auto logVersion = [&] {
    m_events.Log(versionLine);
    if (!versioned) m_events.Log(kLogNoVersion);
  };
  if (m_askOnly) {
    m_askOnly = false;
    logVersion();
    return EndRun(ERunOutcome::Connected);
  }
  // The loader is up: nothing more goes to the application.
  m_link.CancelCommand(CMD_REBOOT);
  m_events.Log(FormatMessage(kLogDeviceConnected));
  logVersion();
  if (m_mode != EProgramMode::VerifyOnly && !m_unitData.checks.empty()) return BeginUnitDataCheck();
  AfterUnitDataCheck();
}

// The device is the unit it is taken for, as far as its fields tell: go on as the mode says.
void CProgramSequence::AfterUnitDataCheck() {
  if (m_mode == EProgramMode::Reflash) return Erase();
  if (m_mode == EProgramMode::SkipIfSame && m_report.UncheckedBytes() > 0) {
    // The device cannot say whether it holds those bytes, so only a re-flash is sure.
    m_events.Log(fmt::format(kLogUncheckedReflash, UncheckedBytesText(m_report)));
    return Erase();
  }
  // The verify requests need nothing erased or written: they ask for the CRC of what is there.
  BeginVerify(ESequenceState::Checking, true);
}

// Each field's bytes, asked one at a time before anything is erased: erased flash, or what the
// unit's record says it holds there, and the run goes on; anything else is another unit's data
// (or another tool's), and nothing is erased unless told to write over it.
void CProgramSequence::BeginUnitDataCheck() {
  SetState(ESequenceState::CheckingUnitData);
  m_events.Log(kLogCheckingUnitData);
  m_unitDataStep = 0;
  AskUnitDataStep();
}

void CProgramSequence::AskUnitDataStep() {
  const CUnitDataCheck& check = m_unitData.checks[m_unitDataStep];
  // A verify reply names no range: where an earlier step could have been answered with a CRC
  // this one takes, a late copy of its reply is waited out first.
  bool repeats = false;
  for (std::size_t i = 0; i < m_unitDataStep; ++i) {
    for (std::uint16_t crc : m_unitData.checks[i].accepted) {
      repeats = repeats || std::find(check.accepted.begin(), check.accepted.end(), crc) != check.accepted.end();
    }
  }
  RememberFirstVerify(check.range);
  if (!m_link.BuildVerify(check.range, m_timing.verify.sends, m_timing.verify.timeoutMs, repeats)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

void CProgramSequence::OnUnitDataReply(std::span<const std::uint8_t> payload) {
  const CUnitDataCheck& check = m_unitData.checks[m_unitDataStep];
  std::optional<std::uint16_t> crc;
  if (payload.size() >= 2) crc = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
  m_unitDataFound.push_back(crc);
  const auto found = crc ? std::find(check.accepted.begin(), check.accepted.end(), *crc) : check.accepted.end();
  const bool own = found != check.accepted.end();
  const char* what = !own                                   ? "not the unit's"
                     : found == check.accepted.begin()      ? "the unit's values"
                     : found + 1 == check.accepted.end()    ? "erased"
                                                            : "values the unit was given earlier";
  if (crc) m_events.Log(fmt::format(kLogUnitDataFound, check.name, check.range.start, *crc, what));
  if (!own && !m_unitData.rewrite) {
    m_failureDetail = m_unitData.refusal;
    m_events.Log(m_unitData.refusal);
    // Nothing was erased: the unit goes back to the application it has.
    return StartApplication(ERunOutcome::UnitDataDiffers);
  }
  if (++m_unitDataStep < m_unitData.checks.size()) return AskUnitDataStep();
  AfterUnitDataCheck();
}

void CProgramSequence::OnVerifyAnswer(std::span<const std::uint8_t> payload) {
  if (m_state == ESequenceState::CheckingUnitData) return OnUnitDataReply(payload);
  if (m_state == ESequenceState::Checking) return OnCheckReply(payload);
  OnVerifyReply(payload);
}

void CProgramSequence::Erase() {
  SetState(ESequenceState::Erasing);
  if (m_timing.remembered) {
    const auto erase = RememberedErase(*m_timing.remembered, m_loaderVersion,
                                       std::chrono::milliseconds(m_timing.erase.timeoutMs));
    if (erase) {
      m_link.RememberAnswer(CMD_ERASE, *erase);
      LogRemembered("an erase", *erase);
    }
  }
  if (!m_link.BuildCommand(CMD_ERASE, m_timing.erase.sends, m_timing.erase.timeoutMs)) {
    Fail(kLogRequestNotBuilt, ERunOutcome::LocalFailure);
  }
}

// Only the run's first verify request goes by the station's history: once one is answered, the
// run's own answers time the rest.
void CProgramSequence::RememberFirstVerify(const CVerifyRange& range) {
  if (m_verifyAsked) return;
  m_verifyAsked = true;
  if (!m_timing.remembered) return;
  const auto verify = RememberedVerify(*m_timing.remembered, m_loaderVersion, range.length,
                                       std::chrono::milliseconds(m_timing.verify.timeoutMs));
  if (!verify) return;
  m_link.RememberAnswer(CMD_VERIFY, *verify);
  LogRemembered(fmt::format("a verify of about {} bytes", WithThousands(range.length)), *verify);
}

void CProgramSequence::LogRemembered(const std::string& what, const CRememberedAnswer& remembered) {
  using Ms = std::chrono::duration<double, std::milli>;
  m_events.Log(fmt::format(kLogRemembered, remembered.runs, remembered.runs == 1 ? "" : "s", m_loaderVersion, what,
                           Ms(remembered.workTime).count(), Ms(remembered.resendAfter).count()));
}

// The whole range first, then (with blocks) each block, one request at a time; the first
// difference ends the check.
void CProgramSequence::BeginVerify(ESequenceState state, bool blocks) {
  SetState(state);
  m_plan = m_unitData.overlay ? m_unitData.overlay->Plan(blocks) : VerifyPlan(*m_firmware, blocks);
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
  RememberFirstVerify(range);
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
  if (!m.deviceCrc) return m_events.Log(kLogNoCrc);
  if (m.wholeRange) return m_events.Log(fmt::format(kLogCrcMismatch, *m.deviceCrc, m_report.ExpectedName(), m.range.crc));
  m_events.Log(fmt::format(kLogBlockMismatch, m.range.start, WithThousands(m.range.length), *m.deviceCrc,
                           m_report.ExpectedName(), m.range.crc));
}

void CProgramSequence::UpdateReportFromLink() {
  const CLinkStats stats = m_link.Stats();
  m_report.longestCopyLagMs = stats.longestCopyLagMs;
  m_report.lateCopySeen = stats.lateCopySeen;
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
  if (matched && !m_report.SkipNotRuledOut()) {
    // Only a file the device can check whole is "held"; --skip-if-same never gets here with another.
    const bool whole = m_report.UncheckedBytes() == 0;
    m_events.Log(whole ? fmt::format(kLogDeviceHoldsFile, m_report.ExpectedCrc())
                       : fmt::format(kLogDeviceHoldsCheckable, m_report.ExpectedCrc(), UncheckedBytesText(m_report)));
    if (m_report.blocksAsked > 0) m_events.Log(fmt::format(kLogBlocksMatch, m_report.blocksMatched));
    if (m_mode == EProgramMode::SkipIfSame) return StartApplication(ERunOutcome::UpToDate);
    return StartApplication(whole ? ERunOutcome::Verified : ERunOutcome::PartlyVerified);
  }
  m_events.Log(kLogDeviceDiffers);
  if (matched) {
    m_events.Log(VerifyFailureText(m_report));
  } else {
    LogMismatch();
  }
  if (m_mode == EProgramMode::SkipIfSame) return Erase();
  // Only asked: the device goes back to the application it has.
  StartApplication(ERunOutcome::VerificationFailed);
}

void CProgramSequence::OnErased() {
  m_events.Log(kLogFlashErased);
  SetState(ESequenceState::Programming);
  if (!m_link.BuildCommand(CMD_PROGRAM, m_timing.program.sends, m_timing.program.timeoutMs)) {
    Fail(kLogNothingToProgram, ERunOutcome::InvalidInput);
  }
}

void CProgramSequence::OnProgrammed() {
  m_events.Log(kLogProgrammingCompleted);
  BeginVerify(ESequenceState::Verifying, m_verifyBlocks);
}

void CProgramSequence::OnVerifyReply(std::span<const std::uint8_t> payload) {
  const bool matched = CheckVerifyStep(payload);
  if (matched ? NextVerifyStep() : ConfirmMismatch()) return;
  UpdateReportFromLink();
  if (matched && !m_report.SkipNotRuledOut()) {
    m_events.Log(kLogVerificationSuccess);
    if (m_report.blocksAsked > 0) m_events.Log(fmt::format(kLogBlocksMatch, m_report.blocksMatched));
    if (m_report.UncheckedBytes() > 0) m_events.Log(fmt::format(kLogUncheckedBytes, UncheckedBytesText(m_report)));
    return StartApplication(ERunOutcome::Verified);
  }
  m_events.Log(kLogVerificationFailed);
  if (matched) {
    // The CRC matched, but what it cannot see may be missing: the application is not started.
    m_events.Log(VerifyFailureText(m_report));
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
  m_events.Log(line);
  EndRun(outcome);
}

// A run that ended is over: no worker, no socket, so a late reply cannot start anything.
void CProgramSequence::EndRun(ERunOutcome outcome) {
  m_endedIn = Phase();
  m_askOnly = false;
  m_link.StopWorker();
  m_link.ClosePort();
  SetState(ESequenceState::Idle);
  m_events.Ended(outcome);
}

}  // namespace flashgate
