// SPDX-License-Identifier: Apache-2.0
// What the programming sequence asks of its link engine, and nothing more: the seam under the
// sequence. CLoaderLink implements it over a socket and a worker; the sequence's tests use a
// fake that records each request built and hands notifications over at once, with no socket
// and no clock. The engine holds no file: it packs program frames from a cursor it is given
// over the run's firmware, which the sequence and its owner hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_record_cursor.h"
#include "image/verify_range.h"
#include "protocol/notify_target.h"
#include "protocol/quiet_guard.h"
#include "protocol/resend_timer.h"

namespace flashgate {

// What follows the last send of a request: its full time-out, or only a short grace (the
// reboot request of the fixed reboot phase, where silence is the expected answer).
enum class ELastSend { FullTimeout, OnePass };

// What the link saw in this run (since the port was last opened).
struct CLinkStats {
  std::uint16_t loaderPort = 0;   // where the boot loader answers from; 0 until its info reply
  double longestCopyLagMs = 0.0;  // the latest copy of a reply, from its request's first send
  std::uint64_t heldRequests = 0; // requests that waited for quiet
  std::uint64_t resends = 0;      // erase, program and verify copies after the first
  std::uint64_t surplusAnswers = 0;  // further answers to our own re-sent requests
  std::uint64_t programAnswers = 0;  // program frames answered
  std::uint64_t requests = 0;        // erase, program and verify requests (each sent once or more)
  // Re-sends the device answered too (it was only slower than the link waited): nothing was lost.
  // The others were lost, the request or its reply; which of the two cannot be told here.
  std::uint64_t earlyResends = 0;
  // What the link learned of the device (0 before an answer): how long a frame's answer takes,
  // and how long it waited before sending one again.
  double frameAnswerMs = 0.0;
  double frameResendMs = 0.0;
  // What the waits before requests nothing else checks could not rule out (see CQuietGuard):
  bool lateCopySeen = false;      // a copy came later than the spell before a request nothing else checks
  bool quietCutShort = false;     // a request nothing else checks went out before the link was quiet
  // For the station's history: how long the erase and the run's first verify took to be
  // answered, each where it was sent once (0: not so answered), and the bytes that verify asked for.
  double eraseAnswerMs = 0.0;
  double verifyAnswerMs = 0.0;
  std::uint32_t verifyAnswerLength = 0;
};

// What the station's history says of a request before the device answered one in this run:
// send it again after resendAfter, and take the device to need about workTime for each copy.
struct CRememberedAnswer {
  std::chrono::steady_clock::duration resendAfter{};
  std::chrono::steady_clock::duration workTime{};
  std::size_t runs = 0;  // the earlier runs it comes from
};

class CLinkEngine {
 public:
  virtual ~CLinkEngine() = default;

  // Towards the device at address (network order). Callers judge the outcome by IsPortOpen.
  virtual void OpenPort(std::uint32_t portType, std::uint32_t address) = 0;
  virtual bool IsPortOpen(std::uint32_t portType) const = 0;
  virtual void ClosePort() = 0;
  virtual void SetQuietTiming(CQuietTiming timing) = 0;
  virtual void SetResendTiming(CResendTiming timing) = 0;
  // The system's reason for the last failed open or refused send.
  virtual std::string LastPortError() const = 0;

  // Records the target; starts a worker unless one runs. False when no thread could be started.
  virtual bool StartWorker(CNotifyTarget* target) = 0;
  // Asks the worker to leave, wakes it and joins it; returns at once when none runs.
  virtual void StopWorker() = 0;

  // The records the program requests carry, from a cursor of this engine's own; the first
  // program request of a run rewinds it.
  virtual void UseRecords(CHexRecordCursor records) = 0;
  // Builds the request and arms its schedule with sends copies, timeoutMs apart. The run
  // request is always sent once (10 ms). False for an unknown code, a verify request (those are
  // BuildVerify's), a program request with no record left, or a frame that cannot be encoded
  // (then nothing is armed).
  virtual bool BuildCommand(CCommandCode command, std::uint16_t sends, std::uint16_t timeoutMs,
                            ELastSend lastSend = ELastSend::FullTimeout) = 0;
  // A verify request over range; mustRuleOutCopies: no copy of an earlier verify reply may
  // answer it (its expected CRC equals one asked before), so it always waits for quiet.
  virtual bool BuildVerify(const CVerifyRange& range, std::uint16_t sends, std::uint16_t timeoutMs,
                           bool mustRuleOutCopies) = 0;
  // Until this run's first answer to an erase (command CMD_ERASE) or a verify (CMD_VERIFY), such
  // a request is sent again after what is remembered, within the seed's whole time, instead of
  // after the seed's spacing; an erase sent more than once is waited for by the remembered time.
  // Set after the port is opened (opening forgets it); ignored where re-sends are not learned.
  virtual void RememberAnswer(CCommandCode command, const CRememberedAnswer& remembered) = 0;
  // Ends the re-sends of command's request (the reboot request, or the current loader
  // request); nothing more is sent or notified for it.
  virtual void CancelCommand(CCommandCode command) = 0;
  // Waits until every copy of the armed requests has gone out (false after limit).
  virtual bool WaitUntilSent(std::chrono::milliseconds limit) = 0;

  // Sends used against sends allowed for the current loader request (false for none).
  virtual bool GetProgress(std::uint32_t& position, std::uint32_t& range) const = 0;
  // Data bytes handed out by the current programming run, and the records' data bytes.
  virtual void GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const = 0;
  virtual CLinkStats Stats() const = 0;
};

}  // namespace flashgate
