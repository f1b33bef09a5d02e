// SPDX-License-Identifier: Apache-2.0
#include "ui/unit_captures.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace flashgate {

// Works byte by byte, so a character outside ASCII becomes one "_" for each of its UTF-8 bytes. "A
// B/7" gives "A_B_7.pcap".
std::string CUnitCaptures::FileName(const CTarget& target) {
  std::string name = target.unit.empty() ? target.text : target.unit;
  for (char& c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  // Never a hidden file, nor "." or "..".
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
  // KeepNewest recognises captures by this extension, so the two must change together.
  return name + ".pcap";
}

TraceFunction CUnitCaptures::Begin(const CTarget& target, std::string& error) {
  std::error_code failed;
  // The folder is the station's own: a link in its place is not followed.
  if (std::filesystem::is_symlink(m_folder, failed)) {
    error = "the captures' folder " + m_folder.string() + " is a symbolic link; no capture is kept";
    return {};
  }
  // A folder that already exists is no error here, so this runs before each capture.
  std::filesystem::create_directories(m_folder, failed);
  if (failed) {
    error = "the captures' folder " + m_folder.string() + " cannot be made: " + failed.message();
    return {};
  }
  auto file = platform::CPcapFile::Open((m_folder / FileName(target)).string(), error);
  if (!file) return {};
  // Shared by m_running, through which End commits it, and by the trace returned to the caller.
  auto capture = std::make_shared<CWireCapture>(std::move(file));
  // Keyed by the address text even where the file is named by serial, because End is told only the
  // device. It must come before the move in the return below.
  m_running[target.text] = capture;
  return CaptureTrace(std::move(capture), target.address);
}

bool CUnitCaptures::End(const std::string& device, std::string& error) {
  const auto running = m_running.find(device);
  // No capture is running where Begin failed or End was already called; that counts as success, so
  // callers may call End regardless.
  if (running == m_running.end()) return true;
  const std::shared_ptr<CWireCapture> capture = std::move(running->second);
  m_running.erase(running);
  // Committed before the pruning, so that the new file is among those counted. Pruning follows
  // even a failed commit and does not alter the result.
  const bool committed = capture->Commit(error);
  KeepNewest();
  return committed;
}

void CUnitCaptures::KeepNewest() {
  struct CKept {
    std::filesystem::file_time_type written;
    std::filesystem::path path;
  };
  std::vector<CKept> kept;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder, failed)) {
    // Links, folders and files with another extension are neither counted nor removed.
    if (!entry.is_regular_file(failed) || entry.is_symlink(failed) || entry.path().extension() != ".pcap") continue;
    kept.push_back({entry.last_write_time(failed), entry.path()});
  }
  if (kept.size() <= m_keep) return;
  std::sort(kept.begin(), kept.end(), [](const CKept& a, const CKept& b) { return a.written > b.written; });
  // Sorted newest first, so with m_keep 2 and three files only index 2 goes. A file that cannot be
  // removed is passed over without an error.
  for (std::size_t i = m_keep; i < kept.size(); ++i) std::filesystem::remove(kept[i].path, failed);
}

}  // namespace flashgate
