// SPDX-License-Identifier: Apache-2.0
// The re-flash logic behind the Program button: reboot the application into its boot loader,
// wait for the loader, erase, program, verify, run. Every handler runs on its owner's thread
// (the run driver's); the engine's notifications reach OnNotification there, in the order
// posted. It is given its inputs (the engine, where the engine's notifications go, the firmware,
// the timing, and each run's target) and tells what happens through CSequenceEvents.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/hex_image_file.h"
#include "image/unit_overlay.h"
#include "protocol/link_engine.h"
#include "protocol/notify_target.h"
#include "protocol/wire_protocol.h"
#include "sequence/log_texts.h"
#include "sequence/run_phase.h"
#include "sequence/run_progress.h"
#include "sequence/sequence_events.h"
#include "sequence/sequence_timing.h"
#include "sequence/verify_report.h"
#include "transport/udp_port.h"

namespace flashgate {

// Byte i of an info reply's payload as the signed version number the log shows; 0 where the
// reply is too short to carry it.
inline std::int32_t VersionByte(std::span<const std::uint8_t> payload, std::size_t i) {
  return static_cast<std::int32_t>(static_cast<std::int8_t>(i < payload.size() ? payload[i] : 0));
}


// What a run does once the boot loader answers: the whole re-flash; only ask whether the
// device holds the file (then start it); or ask first and re-flash only when it does not.
enum class EProgramMode { Reflash, VerifyOnly, SkipIfSame };

// What the device may hold where one of a unit's fields goes, asked before anything is erased.
struct CUnitDataCheck {
  std::string name;  // the field's
  CVerifyRange range;  // the field's bytes
  // The unit's own: its values first, then values it was given earlier, then erased flash last.
  std::vector<std::uint16_t> accepted;
};

// A unit's own data over the firmware: its overlay (what is sent and verified), and the checks
// made before erasing. A device that holds other data than these is refused with refusal,
// unless rewrite, when what it held is only recorded.
struct CUnitData {
  std::shared_ptr<const CUnitOverlay> overlay;
  std::vector<CUnitDataCheck> checks;
  bool rewrite = false;
  std::string refusal;
};

class CProgramSequence {
 public:
  // firmware: what program and verify send (none for reset and info), kept by the owner for as
  // long as the sequence; its records reach the engine through a cursor of the engine's own.
  CProgramSequence(CSequenceEvents& events, CLinkEngine& link, CNotifyTarget& notify, const CHexImageFile* firmware,
                   CSequenceTiming timing = {});

  // The whole re-flash of the firmware into the device at target.
  void OnProgram(const CSequenceTarget& target);
  // Does the device hold the firmware? Nothing is erased or written; its application is started.
  void OnVerify(const CSequenceTarget& target);
  // The reboot request alone.
  void OnReset(const CSequenceTarget& target);
  // Asks a boot loader that is already running for its version, and nothing more (info).
  void OnAskLoader(const CSequenceTarget& target);
  // Ends a run where it stands (Ctrl-C, the window closing): the worker stops and the socket
  // closes, so nothing more is sent or heard; no outcome and no change of state is reported.
  void Stop();
  // Program asks the device first, and only re-flashes a device that does not hold the file.
  void SetSkipIfSame(bool skip) { m_skipIfSame = skip; }
  // After programming, also ask for each block's CRC (verify and skip-if-same always do).
  void SetVerifyBlocks(bool blocks) { m_verifyBlocks = blocks; }
  // The unit's own data for program and verify (none: the file alone).
  void SetUnitData(CUnitData unitData) { m_unitData = std::move(unitData); }
  // The CRCs the device gave for the unit's fields before erasing, in the checks' order; a
  // reply without one is empty.
  const std::vector<std::optional<std::uint16_t>>& UnitDataFound() const { return m_unitDataFound; }
  int OnLoaderReply(std::uint32_t code, std::span<const std::uint8_t> payload);
  int OnLoaderTimeout(std::uint32_t code);
  void OnNotification(const CNotification& notification);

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
  const CSequenceTiming& Timing() const { return m_timing; }

 private:
  void Start(const CSequenceTarget& target, EProgramMode mode);
  bool BeginReboot(const CRequestTiming& timing, bool askLoader);
  void ForgetLastRun();
  void SetState(ESequenceState state);
  bool Connect();
  bool OpenTowards(std::uint32_t address);
  void AskBootLoader();
  void OnRebootDone();
  void OnBootLoaderFound(std::span<const std::uint8_t> payload);
  void OnErased();
  void OnProgrammed();
  void OnVerifyReply(std::span<const std::uint8_t> payload);
  void OnCheckReply(std::span<const std::uint8_t> payload);
  void OnVerifyAnswer(std::span<const std::uint8_t> payload);
  void BeginUnitDataCheck();
  void AskUnitDataStep();
  void OnUnitDataReply(std::span<const std::uint8_t> payload);
  void AfterUnitDataCheck();
  void BeginVerify(ESequenceState state, bool blocks);
  void AskVerifyStep();
  bool CheckVerifyStep(std::span<const std::uint8_t> payload);
  bool NextVerifyStep();
  bool ConfirmMismatch();
  void LogMismatch();
  void UpdateReportFromLink();
  void StartApplication(ERunOutcome outcome);
  void Erase();
  void RememberFirstVerify(const CVerifyRange& range);
  void LogRemembered(const std::string& what, const CRememberedAnswer& remembered);
  void OnSendRefused();
  void Fail(const std::string& line, ERunOutcome outcome);
  void EndRun(ERunOutcome outcome);

  CSequenceEvents& m_events;
  CNotifyTarget& m_notify;
  const CHexImageFile* m_firmware;
  CSequenceTiming m_timing;
  ESequenceState m_state = ESequenceState::Idle;
  EProgramMode m_mode = EProgramMode::Reflash;
  bool m_skipIfSame = false;
  bool m_resetOnly = false;
  bool m_askOnly = false;  // info: the loader's answer ends the run
  CSequenceTarget m_target;  // given at the run's start: the run never changes target
  std::uint64_t m_droppedNotifications = 0;
  bool m_verifyBlocks = false;
  std::vector<CVerifyRange> m_plan;
  std::size_t m_planStep = 0;
  bool m_confirming = false;  // the step is asked again after a quiet spell
  CVerifyReport m_report;
  std::string m_failureDetail;
  std::string m_loaderVersion;
  CUnitData m_unitData;
  std::size_t m_unitDataStep = 0;
  std::vector<std::optional<std::uint16_t>> m_unitDataFound;
  bool m_loaderAnswered = false;
  bool m_verifyAsked = false;  // in this run
  ERunPhase m_endedIn = ERunPhase::None;
  std::uint32_t m_portType = PORT_UDP;
  CLinkEngine& m_link;
};

}  // namespace flashgate
