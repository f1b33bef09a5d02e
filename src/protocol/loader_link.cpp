#include "protocol/loader_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace flashgate {
namespace {

constexpr std::uint8_t kRebootData[] = {'R', 'e', 'b', 'o', 'o', 't'};
constexpr std::uint16_t kRunSends = 1;
constexpr std::uint16_t kRunTimeoutMs = 10;

bool IsNotifiedCommand(std::uint8_t command) {
  return (command >= CMD_INFO && command <= CMD_VERIFY) || command == CMD_REBOOT;
}

// A send the system refuses outright (no route, no permission) will not succeed on a re-send
// either: the run ends now with the system's reason instead of after the whole wait. Passing
// shortages (a full buffer, a signal) are left to the re-sends.
bool IsRefusal(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS && error != EINTR; }

}  // namespace

CLoaderLink::CLoaderLink() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  m_slots[kApplication].port = APP_PORT;
  m_slots[kBootLoader].port = LOADER_PORT;
}

CLoaderLink::~CLoaderLink() {
  StopWorker();
  ClosePort();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CLoaderLink::Wake() {
  const std::uint64_t one = 1;
  if (m_wakeFd >= 0) [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
}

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
    // Bytes of a frame begun on the old socket must not join one on the new.
    for (auto& slot : m_slots) slot.decoder = CFrameDecoder{};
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

std::uint16_t CLoaderLink::LocalPort() const {
  std::lock_guard guard(m_lock);
  return m_udp.LocalPort();
}

bool CLoaderLink::StartWorker(CNotifyTarget* target) {
  std::lock_guard guard(m_lock);
  m_notifyTarget = target;
  if (m_workerRunning) return true;
  if (m_wakeFd < 0) return false;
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

int CLoaderLink::NextWaitMs(Clock::time_point now) const {
  int wait = -1;  // idle until a datagram or a wake-up
  for (const auto& slot : m_slots) {
    int slotWait = -1;
    if (slot.noResponse || (!slot.sent && slot.sendsLeft > 0)) {
      slotWait = 0;
    } else if (slot.sent) {
      slotWait = slot.deadline <= now ? 0
                                      : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slot.deadline - now).count());
    }
    if (slotWait >= 0 && (wait < 0 || slotWait < wait)) wait = slotWait;
  }
  return wait;
}

void CLoaderLink::WorkerLoop() {
  std::unique_lock lock(m_lock);
  while (!m_stopRequested) {
    const int socket = m_udp.Handle();
    const std::uint32_t generation = m_portGeneration;
    const int waitMs = NextWaitMs(Clock::now());
    lock.unlock();
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
    ::poll(fds, 2, waitMs);
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = ::read(m_wakeFd, &count, sizeof count);
    }
    lock.lock();
    if (m_stopRequested) break;
    // A socket replaced while we waited is not the one poll saw: look again next pass.
    const bool readable = socket >= 0 && (fds[1].revents & POLLIN) && generation == m_portGeneration;
    ReceiveAndDispatch(readable);
    const auto now = Clock::now();
    for (auto& slot : m_slots) ServiceRetransmission(slot, now);
  }
}

void CLoaderLink::ReceiveAndDispatch(bool readable) {
  std::uint8_t datagram[kReceiveCapacity];
  std::uint16_t fromPort = 0;
  const std::uint16_t count =
      readable && m_portType == PORT_UDP ? m_udp.ReceiveNow(datagram, sizeof datagram, fromPort) : 0;
  if (count > 0 && m_trace) m_trace(false, fromPort, {datagram, count});
  for (auto& slot : m_slots) {
    if (count == 0 || slot.port != fromPort) continue;
    slot.decoder.DecodeBytes(datagram, count);
    if (slot.decoder.FrameReady()) HandleFrame(slot);
  }
  // A request out of sends is reported on a pass that brought it no answer.
  for (auto& slot : m_slots) {
    if (slot.noResponse) ReportNoResponse(slot);
  }
}

void CLoaderLink::HandleFrame(CRequestSlot& slot) {
  const auto data = slot.decoder.Data();
  // Copy before the decoder can be fed again: the owner reads the payload later.
  const std::uint8_t code = data[0];
  const std::vector<std::uint8_t> payload(data.begin() + 1, data.end());
  slot.decoder.TakeFrame();
  if (!AnswersOutstandingRequest(slot, code)) {
    // A duplicate, a late answer to an earlier request or a stray frame: it must neither end
    // the re-sends of the request that is still waiting nor move the run on.
    ++m_droppedFrames;
    return;
  }
  slot.Disarm();
  Dispatch(slot, code, payload);
}

void CLoaderLink::ReportNoResponse(CRequestSlot& slot) {
  slot.noResponse = false;
  if (IsNotifiedCommand(slot.command)) Notify(WM_LOADER_TIMEOUT, slot.command, {});
}

bool CLoaderLink::AnswersOutstandingRequest(const CRequestSlot& slot, std::uint8_t code) const {
  // Every frame from the application answers the reboot request, whatever it holds.
  return slot.awaitingReply && (slot.command == CMD_REBOOT || code == slot.command);
}

void CLoaderLink::Dispatch(CRequestSlot& slot, std::uint8_t code, const std::vector<std::uint8_t>& payload) {
  if (slot.command == CMD_REBOOT) {
    // An application that answers the reboot request has still been asked to reboot: the
    // reboot phase is over as if it had stayed quiet.
    return Notify(WM_LOADER_TIMEOUT, CMD_REBOOT, {});
  }
  if (code != CMD_PROGRAM) return Notify(WM_LOADER_REPLY, code, payload);
  m_rewindOnNext = false;
  const bool next = BuildCommandLocked(CMD_PROGRAM, slot.sendsTotal, slot.timeoutMs, slot.lastSend);
  m_rewindOnNext = true;
  if (!next) return Notify(WM_LOADER_REPLY, CMD_PROGRAM, payload);
  // A copy of this reply that is already queued would otherwise be taken as the answer to the
  // frame about to go out, and that frame would never be re-sent if it were lost.
  DrainQueuedDatagrams();
}

void CLoaderLink::DrainQueuedDatagrams() {
  if (m_portType == PORT_UDP) m_droppedFrames += m_udp.DiscardQueued(kMaxDrainedDatagrams);
}

void CLoaderLink::ServiceRetransmission(CRequestSlot& slot, Clock::time_point now) {
  if (!slot.sent) {
    if (slot.sendsLeft > 0) SendCopy(slot, now);
    return;
  }
  if (now < slot.deadline) return;
  if (slot.sendsLeft > 0) return SendCopy(slot, now);
  slot.noResponse = true;
  slot.sent = false;
  slot.awaitingReply = false;
}

void CLoaderLink::SendCopy(CRequestSlot& slot, Clock::time_point now) {
  if (m_portType == PORT_UDP && m_udp.Send(slot.port, slot.frame, slot.length) < 0 && IsRefusal(errno)) {
    return StopOnRefusedSend(slot);
  }
  if (m_trace) m_trace(true, slot.port, {slot.frame, slot.length});
  --slot.sendsLeft;
  slot.sent = true;
  // The last copy gets its full time-out too, unless the caller chose only a short grace.
  const bool graceOnly = slot.sendsLeft == 0 && slot.lastSend == ELastSend::OnePass;
  slot.deadline = now + (graceOnly ? kOnePass : std::chrono::milliseconds(slot.timeoutMs));
  m_sendsChanged.notify_all();
}

void CLoaderLink::StopOnRefusedSend(CRequestSlot& slot) {
  m_portError = m_udp.LastError();
  slot.Disarm();
  m_sendsChanged.notify_all();
  Notify(WM_LOADER_SEND_FAILED, slot.command, {});
}

void CLoaderLink::Notify(std::uint32_t message, std::uint32_t code,
                         std::span<const std::uint8_t> payload) {
  if (m_notifyTarget == nullptr) return;
  m_notifyTarget->Post({message, code, std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

bool CLoaderLink::BuildCommand(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs,
                               ELastSend lastSend) {
  bool built = false;
  {
    std::lock_guard guard(m_lock);
    built = BuildCommandLocked(command, sends, timeoutMs, lastSend);
  }
  if (built) Wake();
  return built;
}

void CLoaderLink::CancelCommand(std::uint8_t command) {
  std::lock_guard guard(m_lock);
  CRequestSlot& slot = SlotFor(command);
  if (slot.command != command) return;
  slot.Disarm();
  m_sendsChanged.notify_all();
}

std::size_t CLoaderLink::AssembleData(std::uint8_t command) {
  m_buildBuffer[0] = command;
  switch (command) {
    case CMD_INFO:
    case CMD_ERASE:
    case CMD_RUN:
      return 1;
    case CMD_PROGRAM: {
      if (m_rewindOnNext && !m_hexFile.Rewind()) return 0;
      const std::size_t length = FillProgramFrame(m_hexFile, m_buildBuffer);
      return length > 1 ? length : 0;
    }
    case CMD_VERIFY: {
      std::uint32_t start = 0;
      std::uint32_t size = 0;
      std::uint16_t crc = 0;
      m_hexFile.BuildImage(start, size, crc);
      for (int i = 0; i < 4; ++i) m_buildBuffer[1 + i] = static_cast<std::uint8_t>(start >> (8 * i));
      for (int i = 0; i < 4; ++i) m_buildBuffer[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      m_buildBuffer[9] = static_cast<std::uint8_t>(crc & 0xFF);
      m_buildBuffer[10] = static_cast<std::uint8_t>(crc >> 8);
      return 11;
    }
    case CMD_REBOOT:
      std::copy(std::begin(kRebootData), std::end(kRebootData), m_buildBuffer);
      return sizeof kRebootData;
    default:
      return 0;
  }
}

bool CLoaderLink::BuildCommandLocked(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs,
                                     ELastSend lastSend) {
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
  // The run request expects no answer; every other one waits for its own.
  slot.awaitingReply = command != CMD_RUN;
  return true;
}

bool CLoaderLink::GetProgress(std::uint32_t& position, std::uint32_t& range) const {
  std::lock_guard guard(m_lock);
  const CRequestSlot& loader = m_slots[kBootLoader];
  switch (m_currentCommand) {
    case CMD_PROGRAM:
      position = static_cast<std::uint32_t>(m_hexFile.LinesRead());
      range = static_cast<std::uint32_t>(m_hexFile.TotalLines());
      return true;
    case CMD_INFO:
    case CMD_ERASE:
    case CMD_VERIFY:
    case CMD_RUN:
      position = static_cast<std::uint32_t>(loader.sendsTotal - loader.sendsLeft);
      range = loader.sendsTotal;
      return true;
    default:
      return false;
  }
}

void CLoaderLink::GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const {
  std::lock_guard guard(m_lock);
  done = m_hexFile.DataBytesRead();
  total = m_hexFile.Summary().dataBytes;
}

std::uint8_t CLoaderLink::CurrentCommand() const {
  std::lock_guard guard(m_lock);
  return m_currentCommand;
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

std::uint16_t CLoaderLink::ImageCrc() {
  std::lock_guard guard(m_lock);
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  m_hexFile.BuildImage(start, length, crc);
  return crc;
}

bool CLoaderLink::LoadHexFile(const std::string& path) {
  // Read and check outside the lock: a large file must not hold up the worker.
  CHexImageFile loaded;
  const bool ok = loaded.Load(path);
  std::lock_guard guard(m_lock);
  if (!ok) {
    m_loadError = loaded.LastError();
    m_loadErrorIsLocal = loaded.LastErrorIsLocal();
    return false;
  }
  m_loadError.clear();
  m_hexFile = std::move(loaded);
  return true;
}

void CLoaderLink::UseFile(const CHexImageFile& file) {
  CHexImageFile shared(file);
  std::lock_guard guard(m_lock);
  m_hexFile = std::move(shared);
  m_loadError.clear();
}

std::string CLoaderLink::LastLoadError() const {
  std::lock_guard guard(m_lock);
  return m_loadError;
}

bool CLoaderLink::LastLoadErrorIsLocal() const {
  std::lock_guard guard(m_lock);
  return m_loadErrorIsLocal;
}

bool CLoaderLink::HasFile() const {
  std::lock_guard guard(m_lock);
  return m_hexFile.IsOpen();
}

std::string CLoaderLink::FilePath() const {
  std::lock_guard guard(m_lock);
  return m_hexFile.Path();
}

void CLoaderLink::FileRange(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const {
  std::lock_guard guard(m_lock);
  m_hexFile.BuildImage(start, length, crc);
}

CHexSummary CLoaderLink::FileSummary() const {
  std::lock_guard guard(m_lock);
  return m_hexFile.Summary();
}

}  // namespace flashgate
