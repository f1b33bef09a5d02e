// SPDX-License-Identifier: Apache-2.0
#include "station/batch_senders.h"

#include <system_error>
#include <utility>

namespace flashgate {

// Batches go from a queue per writer through Send to the shared m_ended, from which WaitForEnd
// takes them. One mutex guards the queues, counts and stop flag, and is released while a worker
// sends. m_handed rises in Hand and falls in Run once the send ends, so it covers queued batches
// and the one being sent. With no threads, Hand sends by itself.
CBatchSenders::CBatchSenders(const std::vector<CCentralHistory*>& writers)
    : m_writers(writers), m_queues(writers.size()), m_handed(writers.size()) {
  try {
    for (std::size_t writer = 0; writer < writers.size(); ++writer) {
      m_threads.emplace_back([this, writer] { Run(writer); });
    }
  } catch (const std::system_error&) {
    // No thread to be had: those started end at once, with nothing handed to them.
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
    // An empty m_threads is what makes Hand send directly.
    m_threads.clear();
  }
}

CBatchSenders::~CBatchSenders() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Run returns only on an empty queue, so without this a stopping thread would first send all
    // it still held.
    for (auto& queue : m_queues) queue.clear();
  }
  m_changed.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void CBatchSenders::Hand(std::size_t writer, CBatch batch) {
  if (m_threads.empty()) {
    CEnded ended = Send(*m_writers[writer], std::move(batch));
    std::lock_guard lock(m_mutex);
    m_ended.push_back(std::move(ended));
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    m_queues[writer].push_back(std::move(batch));
    ++m_handed[writer];
  }
  // Workers and WaitForEnd share this condition variable, so waking just one could pick the wrong
  // thread.
  m_changed.notify_all();
}

bool CBatchSenders::WantsMore() const {
  constexpr std::size_t kMostHanded = 3;
  std::lock_guard lock(m_mutex);
  if (!m_ended.empty()) return false;
  bool someNearlyDone = false;
  for (const std::size_t handed : m_handed) {
    if (handed > kMostHanded) return false;
    // Counts of 1 and 3 ask for more; 2 and 2 do not, nor do 0 and 4.
    someNearlyDone = someNearlyDone || handed <= 1;
  }
  return someNearlyDone;
}

bool CBatchSenders::Busy() const {
  std::lock_guard lock(m_mutex);
  if (m_underWay > 0 || !m_ended.empty()) return true;
  for (const auto& queue : m_queues) {
    if (!queue.empty()) return true;
  }
  return false;
}

CBatchSenders::CEnded CBatchSenders::WaitForEnd() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_ended.empty(); });
  CEnded ended = std::move(m_ended.front());
  m_ended.pop_front();
  return ended;
}

void CBatchSenders::DropWaiting() {
  std::lock_guard lock(m_mutex);
  for (std::size_t writer = 0; writer < m_queues.size(); ++writer) {
    // A batch being sent stays counted until Run ends it: 3 handed with 2 queued leaves 1.
    m_handed[writer] -= m_queues[writer].size();
    m_queues[writer].clear();
  }
}

CBatchSenders::CEnded CBatchSenders::Send(CCentralHistory& writer, CBatch batch) {
  CEnded ended;
  ended.stored = writer.Send(batch.made, ended.error);
  ended.rows = std::move(batch.rows);
  return ended;
}

void CBatchSenders::Run(std::size_t writer) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_stopping || !m_queues[writer].empty(); });
    if (m_queues[writer].empty()) return;  // stopping, with nothing begun
    CBatch batch = std::move(m_queues[writer].front());
    m_queues[writer].pop_front();
    // Counted before the lock goes, since the batch is now in neither queue nor m_ended and Busy
    // would miss it.
    ++m_underWay;
    lock.unlock();
    CEnded ended = Send(*m_writers[writer], std::move(batch));
    lock.lock();
    --m_underWay;
    --m_handed[writer];
    m_ended.push_back(std::move(ended));
    m_changed.notify_all();
  }
}

}  // namespace flashgate
