// SPDX-License-Identifier: Apache-2.0
// Each unit's last capture, where the window's setting asks for them: one pcap file a unit in a
// folder of the station's state, named by its serial (else its address), replaced by the unit's
// next run and put in place when that run ends; only the newest so many are kept, the older
// ones removed, so the folder never grows without bound. Nothing here knows of Qt.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "capture/wire_capture.h"
#include "run/device_targets.h"

namespace flashgate {

inline constexpr std::size_t kKeptUnitCaptures = 200;

class CUnitCaptures {
 public:
  CUnitCaptures(std::filesystem::path folder, std::size_t keep) : m_folder(std::move(folder)), m_keep(keep) {}
  // The trace that records the link of target's run; empty, with why, where its file cannot be
  // made (the run goes on without it).
  TraceFunction Begin(const CTarget& target, std::string& error);
  // The run of the unit at device (its address) ended: its capture is put in place, then the
  // folder keeps the newest captures only. False with why.
  bool End(const std::string& device, std::string& error);
  // "SN-0042.pcap", or "127.0.0.11.pcap" without a serial; what a file name cannot hold is "_".
  static std::string FileName(const CTarget& target);
  const std::filesystem::path& Folder() const { return m_folder; }

 private:
  void KeepNewest();

  std::filesystem::path m_folder;
  std::size_t m_keep;
  std::map<std::string, std::shared_ptr<CWireCapture>> m_running;  // by device address
};

}  // namespace flashgate
