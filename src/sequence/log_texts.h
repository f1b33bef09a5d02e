// SPDX-License-Identifier: Apache-2.0
// Every line the programming sequence writes to the log. The first group is the device tool's
// own wording, kept to the letter (spelling included) because operators and scripts match it;
// the rest name the failures this tool refuses before anything is sent.
#pragma once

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
inline constexpr const char* kLogBadAddress =
    "The device IP address is empty or incomplete. Nothing was sent";
inline constexpr const char* kLogNoFile = "No firmware file is loaded. Nothing was sent";
inline constexpr const char* kLogWorkerFailed = "Could not start the receive thread. Operation failed";
inline constexpr const char* kLogNothingToProgram =
    "The firmware file has no record to program. Operation failed";
inline constexpr const char* kLogRequestNotBuilt =
    "The request could not be built. Operation failed";
inline constexpr const char* kLogRunTarget = "Firmware {} (CRC 0x{:04X}) to the device at {}";
inline constexpr const char* kLogDeviceHoldsFile = "The device already holds this firmware (CRC 0x{:04X})";
inline constexpr const char* kLogDeviceDiffers = "The device does not hold this firmware";
inline constexpr const char* kLogCrcMismatch = "The device's CRC is 0x{:04X}; {} is 0x{:04X}";
inline constexpr const char* kLogBlockMismatch =
    "The block at 0x{:08X} ({} bytes) differs: the device's CRC is 0x{:04X}; {} is 0x{:04X}";
inline constexpr const char* kLogBlocksMatch = "Each of the {} blocks matched too";
inline constexpr const char* kLogUncheckedBytes = "{} were sent but cannot be verified";
inline constexpr const char* kLogDeviceHoldsCheckable =
    "The device holds every byte of this firmware it can check (CRC 0x{:04X}); {} cannot be checked";
inline constexpr const char* kLogUncheckedReflash =
    "The device cannot check {} of this file, so it is flashed again";
inline constexpr const char* kLogSendRefused = "Could not send to the device: {}. Operation failed";
inline constexpr const char* kLogNoVersion = "The boot loader's reply carried no version";
inline constexpr const char* kLogNoCrc = "The device's verify reply carried no CRC";
inline constexpr const char* kLogCheckingUnitData = "Checking what the device holds where the unit's data goes";
inline constexpr const char* kLogRemembered =
    "The station's history: {} earlier run{} with boot loader {} answered {} in at most {:.1f} ms; sent again after "
    "{:.1f} ms if unanswered";
inline constexpr const char* kLogUnitDataFound = "Field {} at 0x{:08X}: the device holds CRC 0x{:04X} there ({})";

}  // namespace flashgate
