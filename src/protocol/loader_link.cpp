// SPDX-License-Identifier: Apache-2.0
#include "protocol/loader_link.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace flashgate {
namespace {

constexpr std::uint8_t kRebootData[] = {'R', 'e', 'b', 'o', 'o', 't'};
constexpr std::uint16_t kRunSends = 1;
constexpr std::uint16_t kRunTimeoutMs = 10;

bool IsNotifiedCommand(std::uint8_t command) {
  return (command >= CMD_INFO && command <= CMD_VERIFY) || command == CMD_REBOOT;
}

}  // namespace

CLoaderLink::CLoaderLink() {
  m_slots[kApplication].port = APP_PORT;
  m_slots[kBootLoader].port = LOADER_PORT;
}

CLoaderLink::~CLoaderLink() {
  StopWorker();
  ClosePort();
}

void CLoaderLink::Wake() { m_waiter.Wake(); }

void CLoaderLink::OpenPort(std::uint32_t portType, std::uint32_t address) {
  // Opened outside the lock: a failure shows a modal alert, and the window's progress timer
  // must still be able to take the lock meanwhile.
  CUdpPort opened;
  if (portType == PORT_UDP) opened.Open(address);
  {
    std::lock_guard guard(m_lock);
    m_portType = portType;
    m_portError = opened.LastError();
    if (portType != PORT_UDP) return;
    m_udp.Swap(opened);
    ++m_portGeneration;
    // Bytes of a frame begun on the old socket must not join one on the new, and a new run
    // hears the loader afresh.
    for (auto& slot : m_slots) slot.decoder = CFrameDecoder{};
    for (auto& candidate : m_candidates) candidate = CCandidatePort{};
    m_loaderPort = 0;
    m_guard.Reset();
    m_doubts.Reset();
    m_frameTimer.Reset();
    m_verifyTimer.Reset();
    m_eraseTimer.Reset();
    m_rememberedErase.reset();
    m_eraseAnsweredIn = m_verifyAnsweredIn = {};
    m_verifyAnswerLength = 0;
    m_verifyAnswered = false;
    m_requests = 0;
    m_earlyResends = 0;
    m_lastNoise = {};
    m_lastOwedAnswer = {};
    m_heldRequests = 0;
    m_resends = 0;
    m_programAnswers = 0;
    m_reportedQuiet = {};
    m_reportedSurplusLag = {};
    m_reportedHoldUntil = {};
  }
  Wake();
  // The port it replaced closes here, after the worker has been told to look again.
}

bool CLoaderLink::IsPortOpen(std::uint32_t portType) const {
  std::lock_guard guard(m_lock);
  return portType == PORT_UDP && m_udp.IsOpen();
}

void CLoaderLink::ClosePort() {
  {
    std::lock_guard guard(m_lock);
    if (m_portType != PORT_UDP) return;
    m_udp.Close();
    ++m_portGeneration;
  }
  Wake();
}

std::string CLoaderLink::LastPortError() const {
  std::lock_guard guard(m_lock);
  return m_portError;
}

void CLoaderLink::SetTrace(TraceFunction trace) {
  std::lock_guard guard(m_lock);
  m_trace = std::move(trace);
}

void CLoaderLink::SetEventTrace(LinkEventFunction events) {
  std::lock_guard guard(m_lock);
  m_events = std::move(events);
}

void CLoaderLink::SetQuietTiming(CQuietTiming timing) {
  std::lock_guard guard(m_lock);
  m_guard.SetTiming(timing);
  m_doubts.SetLifetime(timing.replyLifetime);
}

void CLoaderLink::SetResendTiming(CResendTiming timing) {
  std::lock_guard guard(m_lock);
  m_resendTiming = timing;
  m_frameTimer = CResendTimer(timing.floor, m_frameTimer.Ceiling());
  m_verifyTimer = CResendTimer(timing.floor, m_verifyTimer.Ceiling());
}

std::uint16_t CLoaderLink::LocalPort() const {
  std::lock_guard guard(m_lock);
  return m_udp.LocalPort();
}

bool CLoaderLink::StartWorker(CNotifyTarget* target) {
  std::lock_guard guard(m_lock);
  m_notifyTarget = target;
  if (m_workerRunning) return true;
  if (!m_waiter.IsValid()) return false;
  m_stopRequested = false;
  try {
    m_worker = std::thread(&CLoaderLink::WorkerLoop, this);
  } catch (const std::system_error&) {
    return false;
  }
  m_workerRunning = true;
  return true;
}

void CLoaderLink::StopWorker() {
  {
    std::lock_guard guard(m_lock);
    if (!m_workerRunning) return;
    m_stopRequested = true;
  }
  Wake();
  m_worker.join();
  std::lock_guard guard(m_lock);
  m_workerRunning = false;
  m_stopRequested = false;
}

bool CLoaderLink::IsWorkerRunning() const {
  std::lock_guard guard(m_lock);
  return m_workerRunning;
}

// The time until the next send or report is due; empty: idle until a datagram or a wake-up.
std::optional<CLoaderLink::CNextWait> CLoaderLink::NextWait(Clock::time_point now) const {
  std::optional<Clock::duration> due;
  std::optional<Clock::duration> latest;
  const auto consider = [&](Clock::duration d, Clock::duration lateness = {}) {
    due = std::min(due.value_or(d), d);
    latest = std::min(latest.value_or(d + lateness), d + lateness);
  };
  for (const auto& slot : m_slots) {
    if (slot.holding) {
      consider(HoldEnd(slot, now) - now);
    } else if (slot.noResponse || (!slot.sent && slot.sendsLeft > 0)) {
      consider(Clock::duration::zero());
    } else if (slot.sent) {
      consider(slot.deadline - now, slot.timer != nullptr ? slot.timer->Lateness() : Clock::duration::zero());
    }
  }
  if (!due) return std::nullopt;
  const Clock::duration wait = std::max(*due, Clock::duration::zero());
  return CNextWait{wait, std::max(*latest, wait) - wait};
}

void CLoaderLink::WorkerLoop() {
  std::unique_lock lock(m_lock);
  while (!m_stopRequested) {
    // The handle is taken under the lock: the owner may close or replace the socket while the
    // worker waits, and a handle gone stale is caught by the generation below.
    const std::intptr_t socket = m_udp.Socket().Native();
    const std::uint32_t generation = m_portGeneration;
    const auto next = NextWait(Clock::now());
    lock.unlock();
    bool socketReadable = false;
    std::optional<std::chrono::nanoseconds> timeout;
    std::chrono::nanoseconds lateness{};
    // To the microsecond: a quiet spell of about a millisecond must not become two.
    if (next) {
      timeout = std::chrono::ceil<std::chrono::nanoseconds>(next->wait);
      lateness = std::chrono::floor<std::chrono::nanoseconds>(next->lateness);
    }
    m_waiter.Wait({&socket, 1}, timeout, &socketReadable, lateness);
    lock.lock();
    if (m_stopRequested) break;
    // A socket replaced while we waited is not the one the wait saw: look again next pass.
    const bool readable = socketReadable && generation == m_portGeneration;
    ReceiveQueued(readable);
    const auto now = Clock::now();
    for (auto& slot : m_slots) ServiceRetransmission(slot, now);
  }
}

// Everything queued is read before anything is sent: a copy that is already here must never
// be taken for the answer to the request about to go out.
void CLoaderLink::ReceiveQueued(bool readable) {
  constexpr std::size_t kBatch = 8;
  std::uint8_t datagrams[kBatch][kReceiveCapacity];
  CUdpPort::CReceived received[kBatch];
  for (std::size_t read = 0; readable && m_portType == PORT_UDP && read < kMaxQueuedDatagrams;) {
    const std::size_t count = m_udp.TryReceiveMany(&datagrams[0][0], kReceiveCapacity, received, kBatch);
    for (std::size_t i = 0; i < count; ++i) {
      if (received[i].length == 0) continue;  // from elsewhere, or oversize
      const std::span<const std::uint8_t> datagram(datagrams[i], received[i].length);
      if (m_trace) m_trace(false, received[i].fromPort, datagram, m_udp.LocalPort());
      HandleDatagram(datagram, received[i].fromPort);
    }
    read += count;
    if (count < kBatch) break;  // nothing more was queued
  }
  // A request out of sends is reported on a pass that brought it no answer.
  for (auto& slot : m_slots) {
    if (slot.noResponse) ReportNoResponse(slot);
  }
}

void CLoaderLink::HandleDatagram(std::span<const std::uint8_t> datagram, std::uint16_t fromPort) {
  CRequestSlot& application = m_slots[kApplication];
  CRequestSlot& loader = m_slots[kBootLoader];
  CRequestSlot* slot = nullptr;
  if (fromPort == application.port) {
    slot = &application;
  } else if (m_loaderPort != 0 ? fromPort == m_loaderPort : fromPort == loader.port) {
    slot = &loader;
  } else if (m_loaderPort == 0) {
    return HandleFromOtherPort(datagram, fromPort);
  } else {
    ++m_droppedFrames;  // the loader was heard elsewhere: this port is not it
    return;
  }
  slot->decoder.DecodeBytes(datagram.data(), datagram.size());
  if (!slot->decoder.FrameReady()) return;
  // The decoder is not fed again until the frame is handled; a notification copies its payload.
  const auto frame = slot->decoder.Data();
  if (slot == &loader && m_loaderPort == 0 && frame[0] == CMD_INFO && AnswersOutstandingRequest(loader, CMD_INFO)) {
    PinLoaderPort(fromPort);
  }
  HandleFrame(*slot, frame);
  slot->decoder.TakeFrame();
}

// Before the loader is pinned, only its info reply may come from another port.
void CLoaderLink::HandleFromOtherPort(std::span<const std::uint8_t> datagram, std::uint16_t fromPort) {
  CFrameDecoder& decoder = CandidateDecoder(fromPort);
  decoder.DecodeBytes(datagram.data(), datagram.size());
  if (!decoder.FrameReady()) return;
  const auto frame = decoder.Data();
  CRequestSlot& loader = m_slots[kBootLoader];
  if (frame[0] != CMD_INFO || !AnswersOutstandingRequest(loader, CMD_INFO)) {
    ++m_droppedFrames;
  } else {
    PinLoaderPort(fromPort);
    HandleFrame(loader, frame);
  }
  decoder.TakeFrame();
}

CFrameDecoder& CLoaderLink::CandidateDecoder(std::uint16_t port) {
  for (auto& candidate : m_candidates) {
    if (candidate.port == port) return candidate.decoder;
  }
  // A few ports at once at most; the oldest makes way.
  CCandidatePort& reused = m_candidates[m_nextCandidate];
  m_nextCandidate = (m_nextCandidate + 1) % kCandidatePorts;
  reused = CCandidatePort{port, {}};
  return reused.decoder;
}

void CLoaderLink::PinLoaderPort(std::uint16_t port) {
  m_loaderPort = port;
  if (m_events) m_events(fmt::format("the boot loader answers from UDP port {}; only that port is heard from now on", port));
}

void CLoaderLink::HandleFrame(CRequestSlot& slot, std::span<const std::uint8_t> data) {
  const std::uint8_t code = data[0];
  const auto payload = data.subspan(1);
  if (!AnswersOutstandingRequest(slot, code)) {
    // A duplicate, a late answer to an earlier request or a stray frame: it must neither end
    // the re-sends of the request that is still waiting nor move the run on.
    ++m_droppedFrames;
    NoteUnanswered(slot, code);
    return;
  }
  const auto now = Clock::now();
  if (&slot == &m_slots[kBootLoader]) {
    m_guard.Accepted(code, now, slot.lastSentAt, slot.firstSentAt);
    // Karn's rule: only an answer to a request sent once tells how long the device takes.
    if (slot.timer != nullptr && slot.SendsUsed() == 1) slot.timer->Sample(now - slot.lastSentAt);
    // The erase cleared all the flash that a frame writes a row of: until a frame is answered,
    // one that takes twice as long as the erase did is taken for lost, not the seed's 1 s.
    if (code == CMD_ERASE && slot.SendsUsed() == 1) m_frameTimer.Hint(2 * (now - slot.lastSentAt));
    NoteAnswerTime(slot, code, now - slot.lastSentAt);
    // Sent more than once: its other copies may be answered too.
    CReplyDoubts::CAnswer answer{code, slot.firstSentAt, slot.lastSentAt, slot.SendsUsed(), slot.Budget(), now};
    if (slot.timer != nullptr) answer.checkedWait = slot.timer->SecondAnswerWait(now - slot.lastSentAt);
    answer.workTime = WorkTime(slot);
    if (code == CMD_ERASE && m_rememberedErase) {
      // An erase sent again early is carried out again: each further erase takes about what the
      // device took before, or what this answer took after the last copy, whichever is longer.
      answer.workTime = std::max(m_rememberedErase->workTime, now - slot.lastSentAt);
      answer.workRemembered = true;
    }
    m_doubts.Answered(answer);
    if (code == CMD_PROGRAM) ++m_programAnswers;
  }
  slot.Disarm();
  Dispatch(slot, code, payload, now);
}

void CLoaderLink::ReportNoResponse(CRequestSlot& slot) {
  slot.noResponse = false;
  if (IsNotifiedCommand(slot.command)) Notify(WM_LOADER_TIMEOUT, slot.command, {});
}

bool CLoaderLink::AnswersOutstandingRequest(const CRequestSlot& slot, std::uint8_t code) const {
  // Nothing that arrived before the request went out can be its answer. Every frame from the
  // application answers the reboot request, whatever it holds.
  return slot.awaitingReply && slot.AnyCopySent() && (slot.command == CMD_REBOOT || code == slot.command);
}

void CLoaderLink::Dispatch(CRequestSlot& slot, std::uint8_t code, std::span<const std::uint8_t> payload,
                           Clock::time_point now) {
  if (slot.command == CMD_REBOOT) {
    // An application that answers the reboot request has still been asked to reboot: the
    // reboot phase is over as if it had stayed quiet.
    return Notify(WM_LOADER_TIMEOUT, CMD_REBOOT, {});
  }
  if (code != CMD_PROGRAM) return Notify(WM_LOADER_REPLY, CCommandCode(code), payload);
  m_rewindOnNext = false;
  const bool next = BuildCommandLocked(CMD_PROGRAM, slot.sendsTotal, slot.timeoutMs, slot.lastSend, now);
  m_rewindOnNext = true;
  if (next) return;
  ReportFrameTiming();
  Notify(WM_LOADER_REPLY, CMD_PROGRAM, payload);
}

void CLoaderLink::ServiceRetransmission(CRequestSlot& slot, Clock::time_point now) {
  if (slot.holding) {
    bool cutShort = false;
    if (now < HoldEnd(slot, now, &cutShort)) return;
    slot.holding = false;
    if (slot.unchecked) m_guard.SentUnchecked(slot.quiet, !cutShort);
  }
  if (!slot.sent) {
    if (slot.sendsLeft > 0) SendCopy(slot, now);
    return;
  }
  if (now < slot.deadline) return;
  if (slot.sendsLeft > 0) {
    // Unanswered for its time-out: what follows waits longer, until an answer comes again.
    if (slot.timer != nullptr) slot.timer->BackOff();
    return SendCopy(slot, now);
  }
  slot.noResponse = true;
  slot.sent = false;
  slot.awaitingReply = false;
}

void CLoaderLink::SendCopy(CRequestSlot& slot, Clock::time_point now) {
  if (m_portType == PORT_UDP && m_udp.Send(slot.port, slot.frame, slot.length) < 0 && m_udp.LastSendRefused()) {
    return StopOnRefusedSend(slot);
  }
  if (m_trace) m_trace(true, slot.port, {slot.frame, slot.length}, m_udp.LocalPort());
  // The boot loader is asked again and again by design; only a repeated erase, program or
  // verify request tells of a lost packet.
  const bool counted = slot.command >= CMD_ERASE && slot.command <= CMD_VERIFY;
  if (slot.AnyCopySent() && counted) ++m_resends;
  if (!slot.AnyCopySent()) {
    slot.firstSentAt = now;
    slot.budgetEnd = BudgetEnd(slot, now);
    if (counted) ++m_requests;
  }
  ++slot.copiesSent;
  --slot.sendsLeft;
  slot.sent = true;
  slot.lastSentAt = now;
  // The last copy gets its full time-out too, unless the caller chose only a short grace.
  const bool graceOnly = slot.sendsLeft == 0 && slot.lastSend == ELastSend::OnePass;
  slot.deadline = now + (graceOnly ? kOnePass : std::chrono::milliseconds(slot.timeoutMs));
  if (slot.timer != nullptr) {
    // Learned: sent again after the time-out, as often as fits the seed's whole time, and the
    // last copy is given what is left of it.
    slot.deadline = now + slot.timer->Timeout();
    if (slot.sendsLeft == 0 || slot.deadline >= slot.budgetEnd) {
      slot.deadline = slot.budgetEnd;
      slot.sendsLeft = 0;
    }
  }
  // WaitUntilSent waits for the last copy; the sends before it need not wake anyone.
  if (slot.sendsLeft == 0) m_sendsChanged.notify_all();
}

// A send the system refuses outright (no route, no permission) will not succeed on a re-send
// either: the run ends now with the system's reason instead of after the whole wait. Passing
// shortages (a full buffer, a signal) are left to the re-sends.
void CLoaderLink::StopOnRefusedSend(CRequestSlot& slot) {
  m_portError = m_udp.LastError();
  slot.Disarm();
  m_sendsChanged.notify_all();
  Notify(WM_LOADER_SEND_FAILED, slot.command, {});
}

void CLoaderLink::Notify(ELoaderMessage message, CCommandCode code, std::span<const std::uint8_t> payload) {
  if (m_notifyTarget == nullptr) return;
  m_notifyTarget->Post({message, code, std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

bool CLoaderLink::BuildCommand(CCommandCode command, std::uint16_t sends, std::uint16_t timeoutMs,
                               ELastSend lastSend) {
  bool built = false;
  {
    std::lock_guard guard(m_lock);
    built = BuildCommandLocked(command, sends, timeoutMs, lastSend, Clock::now());
  }
  if (built) Wake();
  return built;
}

bool CLoaderLink::BuildVerify(const CVerifyRange& range, std::uint16_t sends, std::uint16_t timeoutMs,
                              bool mustRuleOutCopies) {
  bool built = false;
  {
    std::lock_guard guard(m_lock);
    m_verifyRange = range;
    const auto now = Clock::now();
    built = BuildCommandLocked(CMD_VERIFY, sends, timeoutMs, ELastSend::FullTimeout, now);
    m_verifyRange.reset();
    if (built) Hold(m_slots[kBootLoader], mustRuleOutCopies, now);
  }
  if (built) Wake();
  return built;
}

void CLoaderLink::RememberAnswer(CCommandCode command, const CRememberedAnswer& remembered) {
  std::lock_guard guard(m_lock);
  if (!m_resendTiming.learn) return;
  if (command == CMD_ERASE && m_eraseAnsweredIn == Clock::duration::zero()) m_rememberedErase = remembered;
  // Once a verify was answered once, the run's own answers say more.
  if (command == CMD_VERIFY && !m_verifyTimer.Smoothed()) m_verifyTimer.Hint(remembered.resendAfter);
}

void CLoaderLink::CancelCommand(CCommandCode command) {
  std::lock_guard guard(m_lock);
  CRequestSlot& slot = SlotFor(command);
  if (slot.command != command) return;
  slot.Disarm();
  m_sendsChanged.notify_all();
}

std::size_t CLoaderLink::AssembleData(CCommandCode command) {
  m_buildBuffer[0] = command;
  switch (command) {
    case CMD_INFO:
    case CMD_ERASE:
    case CMD_RUN:
      return 1;
    case CMD_PROGRAM: {
      if (m_rewindOnNext && !m_records.Rewind()) return 0;
      const CProgramFrame frame = FillProgramFrame(m_records, m_buildBuffer, BaseRecordsFor(m_records.Summary()));
      m_frameUnchecked = frame.unverifiable;
      return frame.length > 1 ? frame.length : 0;
    }
    case CMD_VERIFY: {
      if (!m_verifyRange) return 0;
      const CVerifyRange range = *m_verifyRange;
      for (int i = 0; i < 4; ++i) m_buildBuffer[1 + i] = static_cast<std::uint8_t>(range.start >> (8 * i));
      for (int i = 0; i < 4; ++i) m_buildBuffer[5 + i] = static_cast<std::uint8_t>(range.length >> (8 * i));
      m_buildBuffer[9] = static_cast<std::uint8_t>(range.crc & 0xFF);
      m_buildBuffer[10] = static_cast<std::uint8_t>(range.crc >> 8);
      return 11;
    }
    case CMD_REBOOT:
      std::copy(std::begin(kRebootData), std::end(kRebootData), m_buildBuffer);
      return sizeof kRebootData;
    default:
      return 0;
  }
}

bool CLoaderLink::BuildCommandLocked(CCommandCode command, std::uint16_t sends, std::uint16_t timeoutMs,
                                     ELastSend lastSend, Clock::time_point now) {
  CRequestSlot& slot = SlotFor(command);
  m_currentCommand = command;
  slot.command = command;
  slot.length = 0;
  // A request replaced, or one that cannot be built, leaves nothing to send or to report.
  slot.Disarm();
  const std::size_t length = AssembleData(command);
  if (length == 0) return false;
  slot.length = static_cast<std::uint16_t>(EncodeFrame(m_buildBuffer, length, slot.frame));
  if (slot.length == 0) return false;  // nothing half-encoded is ever armed
  if (command == CMD_RUN) {
    sends = kRunSends;
    timeoutMs = kRunTimeoutMs;
  }
  slot.sendsLeft = slot.sendsTotal = sends;
  slot.timeoutMs = timeoutMs;
  slot.lastSend = lastSend;
  slot.copiesSent = 0;
  slot.verifyLength = command == CMD_VERIFY && m_verifyRange ? m_verifyRange->length : 0;
  slot.timer = nullptr;
  if (command == CMD_ERASE && m_rememberedErase && m_resendTiming.learn) {
    // The erase's own sends, each after the remembered time (backed off), the last given what
    // is left of the seed's whole time.
    m_eraseTimer = CResendTimer(m_resendTiming.floor, std::chrono::milliseconds(timeoutMs));
    m_eraseTimer.Hint(m_rememberedErase->resendAfter);
    slot.timer = &m_eraseTimer;
  }
  if (m_resendTiming.learn && (command == CMD_PROGRAM || command == CMD_VERIFY)) {
    slot.timer = command == CMD_PROGRAM ? &m_frameTimer : &m_verifyTimer;
    slot.timer->SetCeiling(std::chrono::milliseconds(timeoutMs));
    // As many copies as fit the request's whole time, unless --retries counted them.
    if (!m_resendTiming.limitSends) slot.sendsLeft = std::numeric_limits<std::uint16_t>::max();
  }
  // The run request expects no answer; every other one waits for its own.
  slot.awaitingReply = command != CMD_RUN;
  // Program frames are the requests a copy can pass unseen; the verify requests decide for
  // themselves (BuildVerify), the others need no quiet.
  if (command == CMD_PROGRAM) Hold(slot, m_frameUnchecked, now);
  return true;
}

bool CLoaderLink::GetProgress(std::uint32_t& position, std::uint32_t& range) const {
  std::lock_guard guard(m_lock);
  const CRequestSlot& loader = m_slots[kBootLoader];
  switch (m_currentCommand) {
    case CMD_PROGRAM:
      position = static_cast<std::uint32_t>(m_records.LinesRead());
      range = m_records.Summary().records;
      return true;
    case CMD_INFO:
    case CMD_ERASE:
    case CMD_VERIFY:
    case CMD_RUN:
      position = loader.copiesSent;
      range = std::max<std::uint32_t>(loader.sendsTotal, loader.copiesSent);
      return true;
    default:
      return false;
  }
}

void CLoaderLink::GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const {
  std::lock_guard guard(m_lock);
  done = m_records.DataBytesRead();
  total = m_records.Summary().dataBytes;
}

bool CLoaderLink::WaitUntilSent(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_lock);
  auto allSent = [this] {
    return std::all_of(std::begin(m_slots), std::end(m_slots), [](const CRequestSlot& s) { return s.sendsLeft == 0; });
  };
  return m_sendsChanged.wait_for(lock, limit, [&] { return allSent() || !m_workerRunning; }) && allSent();
}

std::uint64_t CLoaderLink::DroppedFrames() const {
  std::lock_guard guard(m_lock);
  return m_droppedFrames;
}

void CLoaderLink::UseRecords(CHexRecordCursor records) {
  std::lock_guard guard(m_lock);
  m_records = std::move(records);
}

}  // namespace flashgate
