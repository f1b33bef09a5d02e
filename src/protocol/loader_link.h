// SPDX-License-Identifier: Apache-2.0
// CLoaderLink: the protocol engine. Sends each request and re-sends it on its schedule (program
// frames and verify requests after a time-out learned from the device's answers, CResendTimer), runs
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
// per request sent, and it arrived after the request went out. Anything else is dropped and
// counted, and changes nothing. Every datagram already queued is read before the next request
// is sent, and a request that needs it waits for the link to be quiet first (CQuietGuard), and
// for the answers still owed to our own re-sent requests (CReplyDoubts).
//
// Where the boot loader answers from: frames from 6231 are always the application's. The
// loader is heard from any source port of the device's address until its first info reply,
// whose port is then pinned for the rest of the run (until the port is opened again), as a
// TFTP client locks onto its server's port; requests still go to 6232, where it listens.
// Before that, frames from 6232 count as the loader's too.
//
// The engine holds no file: program frames are packed from a record cursor of its own over the
// run's firmware (UseRecords), which every device of the run shares read-only.
//
// Threads: the owner calls everything public; the worker runs the receive path and the
// schedules. One lock covers all state: a scheduler pass never overlaps BuildCommand, the record
// cursor is never used by two threads at once, and the socket is never replaced under the
// worker. The worker waits in poll() without the lock, until a datagram, the next re-send
// deadline or a wake-up (new request, port change, stop).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <span>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/hex_record_cursor.h"
#include "platform/socket_waiter.h"
#include "protocol/link_engine.h"
#include "protocol/notify_target.h"
#include "protocol/program_frames.h"
#include "protocol/quiet_guard.h"
#include "protocol/reply_doubts.h"
#include "protocol/resend_timer.h"
#include "protocol/wire_protocol.h"
#include "transport/udp_port.h"

namespace flashgate {

// Sees every datagram the engine sends (sent) or accepts from the device, with the device's
// port and the local port the link sends from; called on the worker, so it must not call back
// into the engine.
using TraceFunction =
    std::function<void(bool sent, std::uint16_t port, std::span<const std::uint8_t> datagram, std::uint16_t localPort)>;
// Hears what the link decided on its own (the loader's port pinned, the quiet spell changed);
// called on the worker with the lock held, so it must neither block nor call back.
using LinkEventFunction = std::function<void(const std::string& text)>;

// The CLinkEngine calls keep the contracts stated there; only what this engine adds is noted here.
class CLoaderLink final : public CLinkEngine {
 public:
  static constexpr std::size_t kBufferSize = kProgramBufferSize;  // request build buffer and frame buffer
  static constexpr std::size_t kReceiveCapacity = 245;            // largest reply datagram accepted
  static constexpr std::size_t kMaxQueuedDatagrams = 64;  // read in one pass at most
  static constexpr std::chrono::milliseconds kOnePass{10};

  CLoaderLink();
  ~CLoaderLink();
  CLoaderLink(const CLoaderLink&) = delete;
  CLoaderLink& operator=(const CLoaderLink&) = delete;

  void OpenPort(std::uint32_t portType, std::uint32_t address) override;
  bool IsPortOpen(std::uint32_t portType) const override;
  void ClosePort() override;
  std::uint16_t LocalPort() const;
  void SetTrace(TraceFunction trace);
  void SetEventTrace(LinkEventFunction events);
  void SetQuietTiming(CQuietTiming timing) override;
  void SetResendTiming(CResendTiming timing) override;
  std::string LastPortError() const override;

  bool StartWorker(CNotifyTarget* target) override;
  void StopWorker() override;
  bool IsWorkerRunning() const;

  void UseRecords(CHexRecordCursor records) override;
  bool BuildCommand(CCommandCode command, std::uint16_t sends, std::uint16_t timeoutMs,
                    ELastSend lastSend = ELastSend::FullTimeout) override;
  bool BuildVerify(const CVerifyRange& range, std::uint16_t sends, std::uint16_t timeoutMs, bool mustRuleOutCopies) override;
  void RememberAnswer(CCommandCode command, const CRememberedAnswer& remembered) override;
  void CancelCommand(CCommandCode command) override;

  // Programming: records handed out against records in the file; other requests: sends used
  // against sends allowed; the reboot request reports nothing.
  bool GetProgress(std::uint32_t& position, std::uint32_t& range) const override;
  void GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const override;
  bool WaitUntilSent(std::chrono::milliseconds limit) override;
  // Valid frames that answered nothing outstanding, or came from a port not heard.
  std::uint64_t DroppedFrames() const;
  CLinkStats Stats() const override;

 private:
  using Clock = std::chrono::steady_clock;

  // One destination port of the device, with the request going there and the decoder of
  // what comes back from it.
  struct CRequestSlot {
    std::uint16_t port = 0;
    CCommandCode command;
    std::uint8_t frame[kBufferSize] = {};
    std::uint16_t length = 0;
    std::uint16_t sendsLeft = 0;
    std::uint16_t sendsTotal = 0;   // the seed's sends: with timeoutMs, the request's whole time
    std::uint16_t timeoutMs = 0;    // the seed's spacing
    std::uint16_t copiesSent = 0;
    std::uint32_t verifyLength = 0;  // a verify request's range, in bytes
    CResendTimer* timer = nullptr;  // re-sent after its learned time-out; none: timeoutMs apart
    ELastSend lastSend = ELastSend::FullTimeout;
    bool sent = false;           // a copy is out and its deadline runs
    bool awaitingReply = false;  // not answered yet
    bool noResponse = false;     // out of sends; notified on the next pass without an answer
    Clock::time_point deadline{};
    Clock::time_point firstSentAt{};
    Clock::time_point lastSentAt{};
    Clock::time_point budgetEnd{};  // learned re-sends: when its whole time is over
    // Held until the link has been quiet this long (zero: no spell), after what it must wait for.
    Clock::duration quiet{};
    bool unchecked = false;      // nothing but the wait rules out another reply's answer
    bool holding = false;
    Clock::time_point holdStart{};
    CFrameDecoder decoder;

    // Nothing more to send, await or report for this request.
    void Disarm() {
      sendsLeft = 0;
      sent = false;
      awaitingReply = false;
      noResponse = false;
      holding = false;
    }
    bool AnyCopySent() const { return copiesSent > 0; }
    std::uint16_t SendsUsed() const { return copiesSent; }
    // Every send and its time-out: after it, no answer is expected.
    Clock::duration Budget() const { return std::chrono::milliseconds(std::uint32_t{sendsTotal} * timeoutMs); }
  };
  // Decoders for datagrams from ports not heard yet, until the loader's info reply pins one.
  struct CCandidatePort {
    std::uint16_t port = 0;
    CFrameDecoder decoder;
  };
  static constexpr std::size_t kCandidatePorts = 4;
  static constexpr std::size_t kApplication = 0;
  static constexpr std::size_t kBootLoader = 1;

  CRequestSlot& SlotFor(CCommandCode command) { return m_slots[command == CMD_REBOOT ? kApplication : kBootLoader]; }
  void WorkerLoop();
  // Until the next send or report is due, and how much later it may be: a learned re-send's
  // lateness, none for anything else.
  struct CNextWait {
    Clock::duration wait{};
    Clock::duration lateness{};
  };
  std::optional<CNextWait> NextWait(Clock::time_point now) const;
  void ReceiveQueued(bool readable);
  void HandleDatagram(std::span<const std::uint8_t> datagram, std::uint16_t fromPort);
  void HandleFromOtherPort(std::span<const std::uint8_t> datagram, std::uint16_t fromPort);
  CFrameDecoder& CandidateDecoder(std::uint16_t port);
  void PinLoaderPort(std::uint16_t port);
  void HandleFrame(CRequestSlot& slot, std::span<const std::uint8_t> data);
  void NoteAnswerTime(const CRequestSlot& slot, std::uint8_t code, Clock::duration answeredIn);
  Clock::time_point BudgetEnd(const CRequestSlot& slot, Clock::time_point now) const;
  void NoteUnanswered(CRequestSlot& slot, std::uint8_t code);
  void Hold(CRequestSlot& slot, bool unchecked, Clock::time_point now);
  Clock::time_point HoldEnd(const CRequestSlot& slot, Clock::time_point now, bool* cutShort = nullptr) const;
  Clock::duration WorkTime(const CRequestSlot& slot) const;
  void ReportHold(const CRequestSlot& slot, Clock::time_point now);
  void ReportQuiet();
  void ReportSurplus(std::uint8_t code, Clock::duration sinceRequest);
  void ReportFrameTiming();
  void ReportNoResponse(CRequestSlot& slot);
  bool AnswersOutstandingRequest(const CRequestSlot& slot, std::uint8_t code) const;
  void Dispatch(CRequestSlot& slot, std::uint8_t code, std::span<const std::uint8_t> payload, Clock::time_point now);
  void ServiceRetransmission(CRequestSlot& slot, Clock::time_point now);
  void SendCopy(CRequestSlot& slot, Clock::time_point now);
  void StopOnRefusedSend(CRequestSlot& slot);
  bool BuildCommandLocked(CCommandCode command, std::uint16_t sends, std::uint16_t timeoutMs, ELastSend lastSend,
                          Clock::time_point now);
  std::size_t AssembleData(CCommandCode command);
  void Notify(ELoaderMessage message, CCommandCode code, std::span<const std::uint8_t> payload);
  void Wake();

  mutable std::mutex m_lock;
  std::condition_variable m_sendsChanged;
  std::thread m_worker;
  CNotifyTarget* m_notifyTarget = nullptr;
  TraceFunction m_trace;
  LinkEventFunction m_events;
  CRequestSlot m_slots[2];
  CCandidatePort m_candidates[kCandidatePorts];
  std::size_t m_nextCandidate = 0;
  std::uint16_t m_loaderPort = 0;  // pinned by the loader's info reply; 0: not yet
  CQuietGuard m_guard;
  CReplyDoubts m_doubts;
  CResendTiming m_resendTiming;
  CResendTimer m_frameTimer;   // program frames
  CResendTimer m_verifyTimer;  // verify requests, which take as long as the device's CRC
  CResendTimer m_eraseTimer;   // the erase, where the station's history tells how long it takes
  std::optional<CRememberedAnswer> m_rememberedErase;
  // What this run's answers tell the station's history (see CLinkStats).
  Clock::duration m_eraseAnsweredIn{};
  Clock::duration m_verifyAnsweredIn{};
  std::uint32_t m_verifyAnswerLength = 0;
  bool m_verifyAnswered = false;
  std::uint64_t m_requests = 0;
  std::uint64_t m_earlyResends = 0;
  Clock::time_point m_lastNoise{};  // the latest loader frame that answered nothing
  Clock::time_point m_lastOwedAnswer{};  // the latest answer drained as one of our own requests'
  std::uint64_t m_heldRequests = 0;
  std::uint64_t m_resends = 0;
  std::uint64_t m_programAnswers = 0;
  Clock::duration m_reportedQuiet{};
  Clock::duration m_reportedSurplusLag{};
  Clock::time_point m_reportedHoldUntil{};
  std::optional<CVerifyRange> m_verifyRange;  // the verify request being built
  bool m_frameUnchecked = false;               // the program frame built last leaves the window
  std::uint8_t m_currentCommand = 0;
  std::uint64_t m_droppedFrames = 0;
  CHexRecordCursor m_records;
  bool m_rewindOnNext = true;
  std::uint32_t m_portType = 0;
  bool m_stopRequested = false;
  bool m_workerRunning = false;
  CUdpPort m_udp;
  std::string m_portError;
  std::uint32_t m_portGeneration = 0;  // changes whenever the socket is closed or replaced
  std::uint8_t m_buildBuffer[kBufferSize] = {};
  platform::CSocketWaiter m_waiter;
};

}  // namespace flashgate
