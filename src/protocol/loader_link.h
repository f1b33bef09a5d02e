// CLoaderLink: the protocol engine. Sends each request and re-sends it on its schedule, runs
// the worker that receives and decodes replies, continues a programming run by itself (one
// frame per reply 3), and posts WM_LOADER_REPLY / WM_LOADER_TIMEOUT to its owner.
//
// One socket talks to both ports of the device. The reboot request goes to the application
// (UDP 6231) on a schedule of its own; every other request goes to the boot loader (UDP 6232)
// and replaces the loader request before it. So the loader can be asked while the reboot
// request still has sends left, and the first answer ends the wait for the boot loader.
//
// A reply acts only when it answers the request still outstanding at the port it came from:
// its code is the request's (for the reboot request, any frame from the application), once
// per request sent. Anything else is dropped and counted, and changes nothing.
//
// Threads: the owner calls everything public; the worker runs the receive path and the
// schedules. One lock covers all state: a scheduler pass never overlaps BuildCommand, the HEX
// reader is never used by two threads at once, and the socket is never replaced under the
// worker. The worker waits in poll() without the lock, until a datagram, the next re-send
// deadline or a wake-up (new request, port change, stop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <span>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/hex_image_file.h"
#include "protocol/notify_target.h"
#include "protocol/program_frames.h"
#include "protocol/wire_protocol.h"
#include "transport/udp_port.h"

namespace flashgate {

// What follows the last send of a request: its full time-out, or only a short grace (the
// reboot request of the fixed reboot phase, where silence is the expected answer).
enum class ELastSend { FullTimeout, OnePass };

// Sees every datagram the engine sends (sent) or accepts from the device, with the device's
// port; called on the worker, so it must not call back into the engine.
using TraceFunction = std::function<void(bool sent, std::uint16_t port, std::span<const std::uint8_t> datagram)>;

class CLoaderLink {
 public:
  static constexpr std::size_t kBufferSize = kProgramBufferSize;  // request build buffer and frame buffer
  static constexpr std::size_t kReceiveCapacity = 245;            // largest reply datagram accepted
  static constexpr int kMaxDrainedDatagrams = 64;
  static constexpr std::chrono::milliseconds kOnePass{10};

  CLoaderLink();
  ~CLoaderLink();
  CLoaderLink(const CLoaderLink&) = delete;
  CLoaderLink& operator=(const CLoaderLink&) = delete;

  // Towards the device at address (network order). Callers judge the outcome by IsPortOpen.
  void OpenPort(std::uint32_t portType, std::uint32_t address);
  bool IsPortOpen(std::uint32_t portType) const;
  void ClosePort();
  std::uint16_t LocalPort() const;
  void SetTrace(TraceFunction trace);
  // The system's reason for the last failed open or refused send.
  std::string LastPortError() const;

  // Records the target; starts a worker unless one runs. False when no thread could be started.
  bool StartWorker(CNotifyTarget* target);
  // Asks the worker to leave, wakes it and joins it; returns at once when none runs.
  void StopWorker();
  bool IsWorkerRunning() const;

  // Builds the request and arms its schedule with sends copies, timeoutMs apart. The run
  // request is always sent once (10 ms). False for an unknown code, a program request with no
  // record left, or a frame that cannot be encoded (then nothing is armed).
  bool BuildCommand(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs,
                    ELastSend lastSend = ELastSend::FullTimeout);
  // Ends the re-sends of command's request (the reboot request, or the current loader
  // request); nothing more is sent or notified for it.
  void CancelCommand(std::uint8_t command);

  // Programming: records handed out against records in the file; other requests: sends used
  // against sends allowed; the reboot request reports nothing.
  bool GetProgress(std::uint32_t& position, std::uint32_t& range) const;
  // Data bytes handed out by the current programming run, and the file's data bytes.
  void GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const;
  // The code of the request built last.
  std::uint8_t CurrentCommand() const;
  // Waits until every copy of the armed requests has gone out (false after limit).
  bool WaitUntilSent(std::chrono::milliseconds limit);
  // Valid frames that answered nothing outstanding, and datagrams drained before a program frame.
  std::uint64_t DroppedFrames() const;

  // The image's CRC, built once per loaded file.
  std::uint16_t ImageCrc();
  bool LoadHexFile(const std::string& path);
  // Programs a file already loaded elsewhere; its records and image are shared, not copied.
  void UseFile(const CHexImageFile& file);
  std::string LastLoadError() const;
  bool LastLoadErrorIsLocal() const;
  bool HasFile() const;
  std::string FilePath() const;
  // Start, length and CRC of the verified range.
  void FileRange(std::uint32_t& start, std::uint32_t& length, std::uint16_t& crc) const;
  CHexSummary FileSummary() const;

 private:
  using Clock = std::chrono::steady_clock;

  // One destination port of the device, with the request going there and the decoder of
  // what comes back from it.
  struct CRequestSlot {
    std::uint16_t port = 0;
    std::uint8_t command = 0;
    std::uint8_t frame[kBufferSize] = {};
    std::uint16_t length = 0;
    std::uint16_t sendsLeft = 0;
    std::uint16_t sendsTotal = 0;
    std::uint16_t timeoutMs = 0;
    ELastSend lastSend = ELastSend::FullTimeout;
    bool sent = false;           // a copy is out and its deadline runs
    bool awaitingReply = false;  // not answered yet
    bool noResponse = false;     // out of sends; notified on the next pass without an answer
    Clock::time_point deadline{};
    CFrameDecoder decoder;

    // Nothing more to send, await or report for this request.
    void Disarm() {
      sendsLeft = 0;
      sent = false;
      awaitingReply = false;
      noResponse = false;
    }
  };
  static constexpr std::size_t kApplication = 0;
  static constexpr std::size_t kBootLoader = 1;

  CRequestSlot& SlotFor(std::uint8_t command) { return m_slots[command == CMD_REBOOT ? kApplication : kBootLoader]; }
  void WorkerLoop();
  int NextWaitMs(Clock::time_point now) const;
  void ReceiveAndDispatch(bool readable);
  void HandleFrame(CRequestSlot& slot);
  void ReportNoResponse(CRequestSlot& slot);
  bool AnswersOutstandingRequest(const CRequestSlot& slot, std::uint8_t code) const;
  void Dispatch(CRequestSlot& slot, std::uint8_t code, const std::vector<std::uint8_t>& payload);
  void DrainQueuedDatagrams();
  void ServiceRetransmission(CRequestSlot& slot, Clock::time_point now);
  void SendCopy(CRequestSlot& slot, Clock::time_point now);
  void StopOnRefusedSend(CRequestSlot& slot);
  bool BuildCommandLocked(std::uint8_t command, std::uint16_t sends, std::uint16_t timeoutMs, ELastSend lastSend);
  std::size_t AssembleData(std::uint8_t command);
  void Notify(std::uint32_t message, std::uint32_t code, std::span<const std::uint8_t> payload);
  void Wake();

  mutable std::mutex m_lock;
  std::condition_variable m_sendsChanged;
  std::thread m_worker;
  CNotifyTarget* m_notifyTarget = nullptr;
  TraceFunction m_trace;
  CRequestSlot m_slots[2];
  std::uint8_t m_currentCommand = 0;
  std::uint64_t m_droppedFrames = 0;
  CHexImageFile m_hexFile;
  std::string m_loadError;
  bool m_loadErrorIsLocal = false;
  bool m_rewindOnNext = true;
  std::uint32_t m_portType = 0;
  bool m_stopRequested = false;
  bool m_workerRunning = false;
  CUdpPort m_udp;
  std::string m_portError;
  std::uint32_t m_portGeneration = 0;  // changes whenever the socket is closed or replaced
  std::uint8_t m_buildBuffer[kBufferSize] = {};
  int m_wakeFd = -1;
};

}  // namespace flashgate
