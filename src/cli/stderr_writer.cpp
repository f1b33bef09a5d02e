// SPDX-License-Identifier: Apache-2.0
#include "cli/stderr_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/terminal.h"

namespace flashgate::cli {

// Moves text from callers to stderr by way of one queue. Write appends under m_lock and wakes the
// detached Loop, which takes one text at a time and writes it with the lock released, so callers
// can go on queueing while stderr blocks. One condition variable serves both directions: Loop
// waits on it for text, Flush for an empty queue with nothing being written.
class CStderrWriter::CImpl {
 public:
  CImpl() { std::thread(&CImpl::Loop, this).detach(); }

  void Write(std::string text) {
    {
      std::lock_guard guard(m_lock);
      if (m_queuedBytes + text.size() > kMaxQueuedBytes) {
        ++m_dropped;
        return;
      }
      m_queuedBytes += text.size();
      m_queue.push_back(std::move(text));
    }
    // notify_all, as a Flush may wait on the same variable and a single wake-up could go to it
    // instead of Loop.
    m_changed.notify_all();
  }

  bool Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, limit, [this] { return m_queue.empty() && !m_writing; });
  }

  std::uint64_t Dropped() const {
    std::lock_guard guard(m_lock);
    return m_dropped;
  }

 private:
  void Loop() {
    std::unique_lock lock(m_lock);
    while (true) {
      m_changed.wait(lock, [this] { return !m_queue.empty(); });
      std::string text = std::move(m_queue.front());
      m_queue.pop_front();
      m_queuedBytes -= text.size();
      // Set before the unlock: the text has left m_queue but is not yet written, and without the
      // flag Flush would report it as done.
      m_writing = true;
      lock.unlock();
      WriteAll(text);
      lock.lock();
      m_writing = false;
      m_changed.notify_all();
    }
  }

  // A closed stderr drops the text; nothing else stops the writer.
  static void WriteAll(const std::string& text) { platform::WriteStderr(text.data(), text.size()); }

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::string> m_queue;
  std::size_t m_queuedBytes = 0;
  bool m_writing = false;
  std::uint64_t m_dropped = 0;
};

CStderrWriter::CStderrWriter() : m_impl(new CImpl) {}

CStderrWriter& CStderrWriter::Instance() {
  static CStderrWriter* writer = new CStderrWriter;
  return *writer;
}

void CStderrWriter::Write(std::string text) { m_impl->Write(std::move(text)); }
bool CStderrWriter::Flush(std::chrono::milliseconds limit) { return m_impl->Flush(limit); }
std::uint64_t CStderrWriter::Dropped() const { return m_impl->Dropped(); }

}  // namespace flashgate::cli
