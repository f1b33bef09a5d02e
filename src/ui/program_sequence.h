// The re-flash logic behind the Program button: reboot the application into its boot loader,
// wait for the loader, erase, program, verify, run. Every handler runs on the window's thread;
// the engine's notifications reach OnNotification there, in the order posted.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/loader_link.h"
#include "ui/sequence_timing.h"
#include "ui/sequence_window.h"

namespace flashgate {

inline constexpr const char* kLogWaitingBootLoader = "Waiting Boot Loader...";
inline constexpr const char* kLogOpenPortFail = "Open port fail";
inline constexpr const char* kLogDeviceConnected = "Device connected";
inline constexpr const char* kLogBootLoaderVersion = "Onboard Bootloader Version: %1!d!.%2!d!";
inline constexpr const char* kLogFlashErased = "Flash Erased";
inline constexpr const char* kLogProgrammingCompleted = "Programming completed";
inline constexpr const char* kLogVerificationSuccess = "Verification successfull";
inline constexpr const char* kLogVerificationFailed = "Verification failed";
inline constexpr const char* kLogNoResponse = "No Response from the device. Operation failed";
inline constexpr const char* kLogHexLoaded = "Hex file loaded successfully";
inline constexpr const char* kLogHexLoadFailed = "Hex file loading failed";
inline constexpr const char* kLogBadAddress =
    "The device IP address is empty or incomplete. Nothing was sent";
inline constexpr const char* kLogNoFile = "No firmware file is loaded. Nothing was sent";
inline constexpr const char* kLogWorkerFailed = "Could not start the receive thread. Operation failed";
inline constexpr const char* kLogNothingToProgram =
    "The firmware file has no record to program. Operation failed";
inline constexpr const char* kLogLoadRefused =
    "A firmware file cannot be loaded while the device is being programmed";

// Byte i of an info reply's payload as the signed version number the log shows; 0 where the
// reply is too short to carry it.
inline std::int32_t VersionByte(std::span<const std::uint8_t> payload, std::size_t i) {
  return static_cast<std::int32_t>(static_cast<std::int8_t>(i < payload.size() ? payload[i] : 0));
}

class CProgramSequence {
 public:
  explicit CProgramSequence(CSequenceWindow& window, CSequenceTiming timing = {});

  void OnProgram();
  void OnReset();
  int OnLoaderReply(std::uint32_t code, std::span<const std::uint8_t> payload);
  int OnLoaderTimeout(std::uint32_t code);
  void OnNotification(const CNotification& notification);

  // Loads a firmware file unless a run is under way; logs the outcome and enables Program.
  bool LoadFirmware(const std::string& path);

  bool IsRunActive() const { return m_runActive; }
  bool IsSequenceActive() const { return m_sequenceActive; }
  bool IsConnected() const { return m_connected; }
  bool IsResetOnly() const { return m_resetOnly; }
  CLoaderLink& Link() { return m_link; }
  const CSequenceTiming& Timing() const { return m_timing; }

 private:
  bool BeginReboot(const CRequestTiming& timing);
  bool OpenTowards(std::uint16_t port, std::uint32_t address);
  void WaitForBootLoader();
  void OnVerifyReply(std::span<const std::uint8_t> payload);
  void Fail(const char* line, ERunOutcome outcome);
  void EndRun(ERunOutcome outcome);

  CSequenceWindow& m_window;
  CSequenceTiming m_timing;
  bool m_resetOnly = false;
  bool m_sequenceActive = false;
  bool m_connected = false;
  bool m_runActive = false;
  std::uint32_t m_portType = PORT_UDP;
  CLoaderLink m_link;
};

}  // namespace flashgate
