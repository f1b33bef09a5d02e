// SPDX-License-Identifier: Apache-2.0
// A file's bytes, read whole into memory, for as long as the object lives. Read, not mapped: a
// mapping would follow the file on disk, so a file rewritten while it is checked could be
// flashed other than checked and hashed, and one cut short would end the process on a bus error.
// Only a regular file is read: a directory, FIFO, device or socket is refused by name,
// and so is a file larger than the caller allows, before a byte of it is read. The reasons are
// the same words on both systems, with the system's own text where it gave one.
#pragma once

#include <cstddef>
#include <string>
#include <memory>

namespace flashgate::platform {

class CFileBytes {
 public:
  CFileBytes() = default;
  ~CFileBytes();
  CFileBytes(const CFileBytes&) = delete;
  CFileBytes& operator=(const CFileBytes&) = delete;

  // path in UTF-8. False with error: "cannot open PATH: REASON", "cannot read PATH: it is a
  // directory, not a firmware file", "... larger than any firmware file ...".
  bool Open(const std::string& path, std::size_t maxBytes, std::string& error);
  const char* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }
  // The last Open failed for want of descriptors or memory here, not because of the file.
  bool LocalFailure() const { return m_localFailure; }
  // Gives the bytes back now, before the object goes.
  void Release();
  // Gives back the memory of the bytes before upTo (whole pages of a large file), which are not
  // read again: a check that has passed them lets the records take their place.
  void ReleaseBefore(const char* upTo) { m_bytes.DiscardBefore(upTo); }

  // Where the bytes are read to: not zero-filled, since the read fills it; a large file's on
  // pages taken from the system present and huge where it allows, as one fault per 4 KiB page
  // would cost a whole-window file a third of its load.
  class CBuffer {
   public:
    CBuffer() = default;
    ~CBuffer() { Free(); }
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;
    bool Allocate(std::size_t bytes);
    void Free();
    void DiscardBefore(const char* upTo);
    char* Data() const { return m_block; }

   private:
    char* m_block = nullptr;
    std::size_t m_bytes = 0;
    std::size_t m_discarded = 0;
    bool m_pages = false;
  };

 private:
  const char* m_data = nullptr;
  std::size_t m_size = 0;
  CBuffer m_bytes;
  bool m_localFailure = false;
};

}  // namespace flashgate::platform
