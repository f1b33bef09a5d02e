// SPDX-License-Identifier: Apache-2.0
#include "station/central_sender.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "history/central_history.h"
#include "history/history_store.h"
#include "station/central_sync.h"
#include "station/run_history.h"

namespace flashgate {

// Shared by the owner and the thread, which may outlive its owner's wait: it holds everything
// the thread uses.
struct CSenderState {
  std::string localPath;
  std::string address;
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = true;       // what waits at the start is sent at once
  bool finishing = false;
  bool done = false;       // the thread has ended its last pass
  std::string failure;     // the last pass's, empty after a success
  bool failureTold = false;
  std::size_t waiting = 0;  // rows that the last pass left unsent
  std::string oldestWaiting;
};

namespace {

// One pass: every row that waits, sent. The connection is kept between passes while it works.
void SendWaiting(CSenderState& state, CCentralHistory& central, const CStation& station) {
  std::string error;
  CHistoryStore local;
  CSyncReport report;
  bool sent = local.Open(state.localPath, error);
  if (sent && !central.IsOpen()) sent = central.OpenForWriting(state.address, error);
  if (sent) {
    sent = SyncToCentral(local, central, station, report);
    error = report.error;
  }
  CWaitingRows waiting;
  if (!sent) {
    // A connection that failed once is made anew next time.
    central.Close();
    std::string ignored;
    if (local.IsOpen()) CountWaiting(local, station, waiting, ignored);
  }
  std::lock_guard lock(state.mutex);
  if (sent) {
    state.failure.clear();
    state.failureTold = false;
  } else if (state.failure != error) {
    state.failure = error;
    state.failureTold = false;
  }
  state.waiting = waiting.rows;
  state.oldestWaiting = waiting.oldestStartedAt;
}

void SenderThread(std::shared_ptr<CSenderState> state) {
  const CStation station = CStation::ThisOne();
  CCentralHistory central;
  std::unique_lock lock(state->mutex);
  while (true) {
    state->changed.wait_for(lock, kCentralRetrySpacing, [&] { return state->woken || state->finishing; });
    const bool last = state->finishing;
    state->woken = false;
    lock.unlock();
    SendWaiting(*state, central, station);
    lock.lock();
    if (last) break;
  }
  state->done = true;
  state->changed.notify_all();
}

}  // namespace

CCentralSender::CCentralSender(std::string localPath, std::string address) : m_state(std::make_shared<CSenderState>()) {
  m_state->localPath = std::move(localPath);
  m_state->address = std::move(address);
  std::thread(SenderThread, m_state).detach();
}

CCentralSender::~CCentralSender() { Finish(std::chrono::milliseconds(0)); }

void CCentralSender::Wake() {
  std::lock_guard lock(m_state->mutex);
  m_state->woken = true;
  m_state->changed.notify_all();
}

std::optional<std::string> CCentralSender::TakeNewFailure() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->failure.empty() || m_state->failureTold) return std::nullopt;
  m_state->failureTold = true;
  return m_state->failure;
}

CCentralSender::CLeft CCentralSender::Finish(std::chrono::milliseconds bound) {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->finishing) {
    m_state->finishing = true;
    m_state->changed.notify_all();
  }
  if (!m_state->changed.wait_for(lock, bound, [&] { return m_state->done; })) {
    if (bound.count() == 0) return {};
    lock.unlock();
    // The send is still under way: what the station's file holds unsent now is what waits.
    CLeft left{0, fmt::format("the line's history did not answer within {} s; the rows of this run wait in the "
                              "station's history, and `flashgate history sync` sends them",
                              std::chrono::duration_cast<std::chrono::seconds>(bound).count())};
    CHistoryStore local;
    CWaitingRows waiting;
    std::string ignored;
    if (local.OpenForReading(m_state->localPath, ignored) &&
        CountWaiting(local, CStation::ThisOne(), waiting, ignored)) {
      left.unsent = waiting.rows;
    }
    return left;
  }
  if (m_state->waiting == 0) return {};
  const bool one = m_state->waiting == 1;
  return {m_state->waiting,
          fmt::format("{} row{} wait{} to be sent to the line's history{}: {}; `flashgate history sync` sends {}",
                      m_state->waiting, one ? "" : "s", one ? "s" : "",
                      m_state->oldestWaiting.empty() ? "" : " (the oldest started " + m_state->oldestWaiting + ")",
                      m_state->failure, one ? "it" : "them")};
}

}  // namespace flashgate
