// CLoaderLink: the protocol engine. Builds one request at a time, sends and re-sends it on its
// schedule, runs the worker that receives and decodes replies, continues a programming run by
// itself (one frame per reply 3), and posts WM_LOADER_REPLY / WM_LOADER_TIMEOUT to its owner.
//
// A reply acts only when it answers the request still outstanding: its code is the request's
// (for the reboot request, any frame from the application), once per request sent. Anything
// else is dropped and counted, and changes nothing.
//
// Threads: the owner calls everything public; the worker runs the receive path and the
// scheduler. One lock covers all state: a scheduler pass never overlaps BuildCommand, the HEX
// reader is never used by two threads at once, and the socket is never replaced under the
// worker. The worker waits in poll() without the lock, until a datagram, the next re-send
// deadline or a wake-up (new request, port change, stop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "image/hex_image_file.h"
#include "protocol/notify_target.h"
#include "protocol/wire_protocol.h"
#include "transport/udp_port.h"

namespace flashgate {

class CLoaderLink {
 public:
  static constexpr std::size_t kBufferSize = 1000;      // request build buffer and frame buffer
  static constexpr std::size_t kReceiveCapacity = 245;  // largest reply datagram accepted
  static constexpr int kMaxRecordsPerFrame = 11;
  static constexpr int kMaxDrainedDatagrams = 64;

  CLoaderLink();
  ~CLoaderLink();
  CLoaderLink(const CLoaderLink&) = delete;
  CLoaderLink& operator=(const CLoaderLink&) = delete;

  // Callers judge the outcome by IsPortOpen.
  void OpenPort(std::uint32_t portType, std::uint16_t port, std::uint32_t address);
  bool IsPortOpen(std::uint32_t portType) const;
  void ClosePort();
  std::uint16_t LocalPort() const;

  // Records the target; starts a worker unless one runs. False when no thread could be started.
  bool StartWorker(CNotifyTarget* target);
  // Asks the worker to leave, wakes it and joins it; returns at once when none runs.
  void StopWorker();
  bool IsWorkerRunning() const;

  // Builds the request and arms the scheduler with sends copies, timeoutMs apart. The run request
  // is always sent once (10 ms). False for an unknown code, or a program request with no record
  // left (then nothing is armed).
  bool BuildCommand(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs);

  // Programming: records handed out against records in the file; other requests: sends used
  // against sends allowed; the reboot request reports nothing.
  bool GetProgress(std::uint32_t& position, std::uint32_t& range) const;
  // Data bytes handed out by the current programming run, and the file's data bytes.
  void GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const;
  std::uint8_t CurrentCommand() const;
  // Waits until the current request's copies have all gone out (false after limit).
  bool WaitUntilSent(std::chrono::milliseconds limit);
  // Valid frames that answered nothing outstanding, and datagrams drained before a program frame.
  std::uint64_t DroppedFrames() const;

  std::uint16_t ImageCrc();
  bool LoadHexFile(const std::string& path);
  std::string LastLoadError() const;
  bool HasFile() const;
  CHexSummary FileSummary() const;

 private:
  using Clock = std::chrono::steady_clock;

  void WorkerLoop();
  int NextWaitMs(Clock::time_point now) const;
  void ReceiveAndDispatch(bool readable);
  bool AnswersOutstandingRequest(std::uint8_t code) const;
  void Dispatch(std::uint8_t code, const std::vector<std::uint8_t>& payload);
  void DrainQueuedDatagrams();
  void ServiceRetransmission();
  bool BuildCommandLocked(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs);
  bool AssembleProgramData(std::size_t& length);
  void Notify(std::uint32_t message, std::uint32_t code, std::span<const std::uint8_t> payload);
  void Wake();

  mutable std::mutex m_lock;
  std::thread m_worker;
  CNotifyTarget* m_notifyTarget = nullptr;
  std::uint8_t m_txFrame[kBufferSize] = {};
  std::uint16_t m_txLength = 0;
  CFrameDecoder m_decoder;
  std::uint16_t m_retriesLeft = 0;
  std::uint8_t m_currentCommand = 0;
  bool m_noResponse = false;
  std::uint32_t m_txState = 0;  // 0 ready, 1 awaiting a reply
  bool m_awaitingReply = false;  // the current request has not been answered yet
  std::uint64_t m_droppedFrames = 0;
  std::condition_variable m_sendsChanged;
  std::uint16_t m_retriesTotal = 0;
  std::uint16_t m_timeoutMs = 0;
  CHexImageFile m_hexFile;
  std::string m_loadError;
  bool m_rewindOnNext = true;
  std::uint32_t m_portType = 0;
  bool m_stopRequested = false;
  bool m_workerRunning = false;
  CUdpPort m_udp;
  std::uint32_t m_portGeneration = 0;  // changes whenever the socket is closed or replaced
  std::uint8_t m_buildBuffer[kBufferSize] = {};
  Clock::time_point m_deadline{};
  int m_wakeFd = -1;
};

}  // namespace flashgate
