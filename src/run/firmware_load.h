// SPDX-License-Identifier: Apache-2.0
// One way to load a firmware file, for the command line and the window: read and checked once
// into the run's CHexImageFile, with the log lines a load gives ("Hex file loaded successfully"
// and what will be verified, or "Hex file loading failed" and why), and, before a run starts,
// whether the file on disk still holds the bytes that were loaded. A release file is taken
// wherever a HEX file is: checked whole (its signature, its digest), then held to the station's
// policy, before the HEX text it holds is loaded.
#pragma once

#include <string>
#include <vector>

#include "image/hex_image_file.h"
#include "release/release_policy.h"

namespace flashgate {

// The device tool's own words, kept to the letter.
inline constexpr const char* kLogHexLoaded = "Hex file loaded successfully";
inline constexpr const char* kLogHexLoadFailed = "Hex file loading failed";
inline constexpr const char* kLogLoadRefused = "A firmware file cannot be loaded while the device is being programmed";

struct CFirmwareLoad {
  bool ok = false;
  CHexImageFile file;            // the file, when it loaded
  std::string error;             // why it did not
  bool localFailure = false;     // for a reason of this computer's (descriptors, memory), not the file's
  bool releaseRefused = false;   // a release refused, or a plain HEX file where only releases are taken
  std::vector<std::string> log;  // the lines the load gives
  CReleaseInfo release;          // what was released, for a release file
};

// digest: keep the SHA-256 of the bytes read (for the history, and for FileIsAsLoaded). policy:
// the station's; none: one that trusts no key, for KT84LINK.
CFirmwareLoad LoadFirmware(const std::string& path, bool digest, const CStationPolicy* policy = nullptr);

// Said at load, before anything was verified: "PATH: N data bytes; range to verify ..., CRC
// ...", and what the device cannot verify.
std::string FileSummaryLine(const std::string& path, const CHexSummary& summary, const CVerifyRange& range);

// Reads the file again: false, with why, where its bytes on disk are no longer those that were
// loaded (and so flashed), or it cannot be read. A file loaded without its digest is taken as it is.
bool FileIsAsLoaded(const CHexImageFile& file, std::string& why);

}  // namespace flashgate
