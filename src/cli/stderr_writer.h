// SPDX-License-Identifier: Apache-2.0
// Everything flashgate writes to stderr goes through one bounded queue and a writer thread of
// its own. A stderr that nobody reads (a pipe into a program that never reads it) then blocks
// only that thread: the run, its engine and Ctrl-C go on. Text that finds the queue full is
// dropped and counted, never waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace flashgate::cli {

class CStderrWriter {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

  // The process's one writer. It is never destroyed: its thread may still be blocked in write()
  // when the program ends.
  static CStderrWriter& Instance();

  // Queues text as it is (a line ends with its own '\n'); never blocks.
  void Write(std::string text);
  // Waits up to limit for everything queued to be written; false when it was not.
  bool Flush(std::chrono::milliseconds limit);
  // Pieces of text dropped because the queue was full.
  std::uint64_t Dropped() const;

 private:
  CStderrWriter();
  class CImpl;
  CImpl* m_impl;
};

}  // namespace flashgate::cli
