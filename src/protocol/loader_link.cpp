#include "protocol/loader_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "image/hex_addressing.h"
#include <system_error>

namespace flashgate {
namespace {

constexpr std::uint8_t kRebootData[] = {'R', 'e', 'b', 'o', 'o', 't'};
constexpr std::uint16_t kRunSends = 1;
constexpr std::uint16_t kRunTimeoutMs = 10;

bool IsNotifiedCommand(std::uint8_t command) {
  return (command >= CMD_INFO && command <= CMD_VERIFY) || command == CMD_REBOOT;
}

std::size_t StuffedSize(std::span<const std::uint8_t> bytes) {
  return bytes.size() + static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), NeedsStuffing));
}

}  // namespace

CLoaderLink::CLoaderLink() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CLoaderLink::~CLoaderLink() {
  StopWorker();
  ClosePort();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CLoaderLink::Wake() {
  const std::uint64_t one = 1;
  if (m_wakeFd >= 0) [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
}

void CLoaderLink::OpenPort(std::uint32_t portType, std::uint16_t port, std::uint32_t address) {
  // Opened outside the lock: a failure shows a modal alert, and the window's progress timer
  // must still be able to take the lock meanwhile.
  CUdpPort opened;
  if (portType == PORT_UDP) opened.Open(port, address);
  {
    std::lock_guard guard(m_lock);
    m_portType = portType;
    if (portType != PORT_UDP) return;
    m_udp.Swap(opened);
    ++m_portGeneration;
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
  if (m_noResponse || (m_txState == 0 && m_retriesLeft > 0)) return 0;
  if (m_txState != 1) return -1;  // idle until a datagram or a wake-up
  if (m_deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
  return static_cast<int>(left.count());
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
    ServiceRetransmission();
  }
}

void CLoaderLink::ReceiveAndDispatch(bool readable) {
  std::uint8_t datagram[kReceiveCapacity];
  const std::uint16_t count =
      readable && m_portType == PORT_UDP ? m_udp.ReceiveNow(datagram, sizeof datagram) : 0;
  m_decoder.DecodeBytes(datagram, count);
  if (m_decoder.FrameReady()) {
    const auto data = m_decoder.Data();
    // Copy before the decoder can be fed again: the owner reads the payload later.
    const std::uint8_t code = data[0];
    const std::vector<std::uint8_t> payload(data.begin() + 1, data.end());
    m_decoder.TakeFrame();
    if (!AnswersOutstandingRequest(code)) {
      // A duplicate, a late answer to an earlier request or a stray frame: it must neither end
      // the re-sends of the request that is still waiting nor move the run on.
      ++m_droppedFrames;
      return;
    }
    m_txState = 0;
    m_retriesLeft = 0;
    m_awaitingReply = false;
    m_noResponse = false;
    Dispatch(code, payload);
  } else if (m_noResponse) {
    m_noResponse = false;
    if (IsNotifiedCommand(m_currentCommand)) Notify(WM_LOADER_TIMEOUT, m_currentCommand, {});
  }
}

bool CLoaderLink::AnswersOutstandingRequest(std::uint8_t code) const {
  if (!m_awaitingReply) return false;
  // The port only accepts datagrams from where the request went, so during the reboot request
  // every frame comes from the application, whatever it holds.
  return m_currentCommand == CMD_REBOOT || code == m_currentCommand;
}

void CLoaderLink::Dispatch(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
  if (m_currentCommand == CMD_REBOOT) {
    // An application that answers the reboot request, whatever its frame holds, has still been
    // asked to reboot: the reboot phase is over as if it had stayed quiet.
    return Notify(WM_LOADER_TIMEOUT, CMD_REBOOT, {});
  }
  if (code == CMD_PROGRAM) {
    m_rewindOnNext = false;
    const bool next = BuildCommandLocked(CMD_PROGRAM, m_retriesTotal, m_timeoutMs);
    m_rewindOnNext = true;
    if (!next) return Notify(WM_LOADER_REPLY, CMD_PROGRAM, payload);
    // A copy of this reply that is already queued would otherwise be taken as the answer to the
    // frame about to go out, and that frame would never be re-sent if it were lost.
    DrainQueuedDatagrams();
  } else {
    Notify(WM_LOADER_REPLY, code, payload);
  }
}

void CLoaderLink::DrainQueuedDatagrams() {
  if (m_portType == PORT_UDP) m_droppedFrames += m_udp.DiscardQueued(kMaxDrainedDatagrams);
}

void CLoaderLink::ServiceRetransmission() {
  const auto now = Clock::now();
  if (m_txState == 0) {
    if (m_retriesLeft == 0) return;
    m_udp.Send(m_txFrame, m_txLength);
    --m_retriesLeft;
    m_txState = 1;
    m_sendsChanged.notify_all();
    m_deadline = now + std::chrono::milliseconds(m_timeoutMs);
    return;
  }
  if (now < m_deadline) return;
  if (m_retriesLeft > 0) {
    m_deadline = now + std::chrono::milliseconds(m_timeoutMs);
    m_udp.Send(m_txFrame, m_txLength);
    --m_retriesLeft;
    m_sendsChanged.notify_all();
  } else {
    // The last copy has had its full time-out too.
    m_noResponse = true;
    m_txState = 0;
    m_awaitingReply = false;
  }
}

void CLoaderLink::Notify(std::uint32_t message, std::uint32_t code,
                         std::span<const std::uint8_t> payload) {
  if (m_notifyTarget == nullptr) return;
  m_notifyTarget->Post({message, code, std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

bool CLoaderLink::BuildCommand(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs) {
  bool built = false;
  {
    std::lock_guard guard(m_lock);
    built = BuildCommandLocked(command, sends, timeoutMs);
  }
  if (built) Wake();
  return built;
}

bool CLoaderLink::AssembleProgramData(std::size_t& length) {
  m_buildBuffer[0] = CMD_PROGRAM;
  length = 1;
  if (m_rewindOnNext && !m_hexFile.Rewind()) return false;
  // SOH, EOT and a fully stuffed CRC around the code byte, which is never stuffed.
  std::size_t frameSize = 1 + 2 + 4;
  bool holdsData = false;
  for (int i = 0; i < kMaxRecordsPerFrame; ++i) {
    const auto record = m_hexFile.PeekRecord();
    if (record.empty()) break;
    // Every record but data sets the address bases. After data in the same frame, a re-sent
    // copy of that frame would write its first records at the new bases; first in a frame, it
    // sets the same bases each time the device applies the frame.
    if (record[3] != HEX_DATA && holdsData) break;
    const std::size_t stuffed = StuffedSize(record);
    // A record that does not fit goes first in the next frame; nothing is written past a buffer.
    if (length + record.size() > kBufferSize || frameSize + stuffed > kBufferSize) break;
    holdsData = holdsData || record[3] == HEX_DATA;
    std::copy(record.begin(), record.end(), m_buildBuffer + length);
    length += record.size();
    frameSize += stuffed;
    m_hexFile.SkipRecord();
  }
  return length > 1;
}

bool CLoaderLink::BuildCommandLocked(std::uint8_t command, std::uint16_t sends,
                                     std::uint16_t timeoutMs) {
  m_txLength = 0;
  m_currentCommand = command;
  std::size_t length = 1;
  m_buildBuffer[0] = command;
  switch (command) {
    case CMD_INFO:
    case CMD_ERASE:
      break;
    case CMD_PROGRAM:
      if (!AssembleProgramData(length)) return false;
      break;
    case CMD_VERIFY: {
      std::uint32_t start = 0;
      std::uint32_t size = 0;
      std::uint16_t crc = 0;
      m_hexFile.BuildImage(start, size, crc);
      for (int i = 0; i < 4; ++i) m_buildBuffer[1 + i] = static_cast<std::uint8_t>(start >> (8 * i));
      for (int i = 0; i < 4; ++i) m_buildBuffer[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      m_buildBuffer[9] = static_cast<std::uint8_t>(crc & 0xFF);
      m_buildBuffer[10] = static_cast<std::uint8_t>(crc >> 8);
      length = 11;
      break;
    }
    case CMD_RUN:
      sends = kRunSends;
      timeoutMs = kRunTimeoutMs;
      break;
    case CMD_REBOOT:
      std::copy(std::begin(kRebootData), std::end(kRebootData), m_buildBuffer);
      length = sizeof kRebootData;
      break;
    default:
      return false;
  }
  m_txLength = static_cast<std::uint16_t>(EncodeFrame(m_buildBuffer, length, m_txFrame));
  if (m_txLength == 0) return false;  // nothing half-encoded is ever armed
  m_retriesLeft = m_retriesTotal = sends;
  m_timeoutMs = timeoutMs;
  // The run request expects no answer; every other one waits for its own.
  m_awaitingReply = command != CMD_RUN;
  return true;
}

bool CLoaderLink::GetProgress(std::uint32_t& position, std::uint32_t& range) const {
  std::lock_guard guard(m_lock);
  switch (m_currentCommand) {
    case CMD_PROGRAM:
      position = static_cast<std::uint32_t>(m_hexFile.LinesRead());
      range = static_cast<std::uint32_t>(m_hexFile.TotalLines());
      return true;
    case CMD_INFO:
    case CMD_ERASE:
    case CMD_VERIFY:
    case CMD_RUN:
      position = static_cast<std::uint32_t>(m_retriesTotal - m_retriesLeft);
      range = m_retriesTotal;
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
  return m_sendsChanged.wait_for(lock, limit, [this] { return m_retriesLeft == 0 || !m_workerRunning; }) &&
         m_retriesLeft == 0;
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
    return false;
  }
  m_loadError.clear();
  m_hexFile = std::move(loaded);
  return true;
}

std::string CLoaderLink::LastLoadError() const {
  std::lock_guard guard(m_lock);
  return m_loadError;
}

bool CLoaderLink::HasFile() const {
  std::lock_guard guard(m_lock);
  return m_hexFile.IsOpen();
}

CHexSummary CLoaderLink::FileSummary() const {
  std::lock_guard guard(m_lock);
  return m_hexFile.Summary();
}

}  // namespace flashgate
