// SPDX-License-Identifier: Apache-2.0
// The re-flash logic behind the Program button: reboot the application into its boot loader,
// wait for the loader, erase, program, verify, run. Every handler runs on the window's thread;
// the engine's notifications reach OnNotification there, in the order posted. It drives its
// engine only through CLinkEngine, which its owner gives it and keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/link_engine.h"
#include "protocol/wire_protocol.h"
#include "sequence/log_texts.h"
#include "sequence/run_phase.h"
#include "sequence/run_progress.h"
#include "sequence/sequence_timing.h"
#include "sequence/sequence_window.h"
#include "sequence/verify_report.h"
#include "transport/udp_port.h"

namespace flashgate {

// Byte i of an info reply's payload as the signed version number the log shows; 0 where the
// reply is too short to carry it.
inline std::int32_t VersionByte(std::span<const std::uint8_t> payload, std::size_t i) {
  return static_cast<std::int32_t>(static_cast<std::int8_t>(i < payload.size() ? payload[i] : 0));
}


// What Program does once the boot loader answers: the whole re-flash; only ask whether the
// device holds the file (then start it); or ask first and re-flash only when it does not.
enum class EProgramMode { Reflash, VerifyOnly, SkipIfSame };

// The load line of a file: "PATH: N data bytes; range to verify ..., CRC ...", and what the
// device cannot verify.
std::string FileSummaryLine(const std::string& path, const CHexSummary& summary, const CVerifyRange& range);

class CProgramSequence {
 public:
  CProgramSequence(CSequenceWindow& window, CLinkEngine& link, CSequenceTiming timing = {});

  void OnProgram();
  // Asks a boot loader that is already running for its version, and nothing more (info).
  void OnAskLoader();
  // Ends a run where it stands (Ctrl-C, the window closing): the worker stops and the socket
  // closes, so nothing more is sent or heard; no outcome is reported.
  void Stop();
  void SetMode(EProgramMode mode) { m_mode = mode; }
  // After programming, also ask for each block's CRC (verify and skip-if-same always do).
  void SetVerifyBlocks(bool blocks) { m_verifyBlocks = blocks; }
  void OnReset();
  int OnLoaderReply(std::uint32_t code, std::span<const std::uint8_t> payload);
  int OnLoaderTimeout(std::uint32_t code);
  void OnNotification(const CNotification& notification);

  // Loads a firmware file unless a run is under way; logs the outcome and enables Program.
  bool LoadFirmware(const std::string& path);

  bool IsRunActive() const { return m_state != ESequenceState::Idle; }
  ESequenceState State() const { return m_state; }
  ERunPhase Phase() const { return PhaseOf(m_state); }
  CRunProgress Progress() const;
  // The version the boot loader reported in this run, as "1.2"; empty until it answered, and
  // where its reply carried none.
  const std::string& LoaderVersion() const { return m_loaderVersion; }
  bool LoaderAnswered() const { return m_loaderAnswered; }
  // The phase the last run was in when it ended (where a failure stopped it).
  ERunPhase EndedIn() const { return m_endedIn; }
  bool IsResetOnly() const { return m_resetOnly; }
  // The CRC the device reported for the whole range, in the last run that asked for it.
  std::optional<std::uint16_t> DeviceCrc() const { return m_report.deviceCrc; }
  const CVerifyReport& Report() const { return m_report; }
  // The system's reason behind the last failure, where there is one (a socket, a refused send).
  const std::string& FailureDetail() const { return m_failureDetail; }
  // Notifications that arrived in a state that does not expect them.
  std::uint64_t DroppedNotifications() const { return m_droppedNotifications; }
  CLinkEngine& Link() { return m_link; }
  const CSequenceTiming& Timing() const { return m_timing; }

 private:
  bool BeginReboot(const CRequestTiming& timing, bool askLoader);
  void ForgetLastRun();
  bool Connect();
  bool OpenTowards(std::uint32_t address);
  void AskBootLoader();
  void OnRebootDone();
  void OnBootLoaderFound(std::span<const std::uint8_t> payload);
  void OnErased();
  void OnProgrammed();
  void OnVerifyReply(std::span<const std::uint8_t> payload);
  void OnCheckReply(std::span<const std::uint8_t> payload);
  void BeginVerify(ESequenceState state, bool blocks);
  void AskVerifyStep();
  bool CheckVerifyStep(std::span<const std::uint8_t> payload);
  bool NextVerifyStep();
  bool ConfirmMismatch();
  void LogMismatch();
  void UpdateReportFromLink();
  void StartApplication(ERunOutcome outcome);
  void Erase();
  void OnSendRefused();
  void Fail(const std::string& line, ERunOutcome outcome);
  void EndRun(ERunOutcome outcome);

  CSequenceWindow& m_window;
  CSequenceTiming m_timing;
  ESequenceState m_state = ESequenceState::Idle;
  EProgramMode m_mode = EProgramMode::Reflash;
  bool m_resetOnly = false;
  bool m_askOnly = false;  // info: the loader's answer ends the run
  std::uint32_t m_address = 0;  // read once, at Program or Reset: the run never changes target
  std::uint64_t m_droppedNotifications = 0;
  bool m_verifyBlocks = false;
  std::vector<CVerifyRange> m_plan;
  std::size_t m_planStep = 0;
  bool m_confirming = false;  // the step is asked again after a quiet spell
  CVerifyReport m_report;
  std::string m_failureDetail;
  std::string m_loaderVersion;
  bool m_loaderAnswered = false;
  ERunPhase m_endedIn = ERunPhase::None;
  std::uint32_t m_portType = PORT_UDP;
  CLinkEngine& m_link;
};

}  // namespace flashgate
