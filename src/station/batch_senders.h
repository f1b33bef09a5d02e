// SPDX-License-Identifier: Apache-2.0
// A sync's sends to the line's history: one thread for each of its connections, each sending the
// batches handed to it in the order they were handed, all at once, so that no connection waits
// for another's batch to end before it starts its next. The thread that hands the batches out
// hears of each as it ends, and meanwhile reads and marks the station's file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/central_history.h"

namespace flashgate {

class CBatchSenders {
 public:
  struct CBatch {
    std::vector<CHistoryRow> rows;
    CCentralHistory::CBatch made;
  };
  struct CEnded {
    bool stored = false;  // the server committed it
    std::vector<CHistoryRow> rows;
    std::string error;  // why not, where not
  };

  // A thread for each writer, each writer used by its own thread alone from here on. Where a
  // thread cannot be had, none is: each batch is then sent when it is handed, on the calling
  // thread, as a sync always could.
  explicit CBatchSenders(const std::vector<CCentralHistory*>& writers);
  // Lets each thread end the batch it is sending (each send is bounded by its connection's own
  // bounds) and drops those not begun.
  ~CBatchSenders();
  CBatchSenders(const CBatchSenders&) = delete;
  CBatchSenders& operator=(const CBatchSenders&) = delete;


  // Queues a batch on the writer's thread, behind those it was handed before.
  void Hand(std::size_t writer, CBatch batch);
  // Whether to hand out more now: every ended batch was heard of, some writer has at most the
  // batch it sends (or is about to), so nothing behind it, and none has more than three (a slow
  // one is not handed a backlog's worth).
  bool WantsMore() const;
  // Whether any batch is under way or waits, whose end WaitForEnd would tell.
  bool Busy() const;
  // The next batch to end, in the order they ended; Busy() must be true.
  CEnded WaitForEnd();
  // Drops every batch not yet begun: after a failure nothing more is sent.
  void DropWaiting();

 private:
  void Run(std::size_t writer);
  static CEnded Send(CCentralHistory& writer, CBatch batch);

  const std::vector<CCentralHistory*> m_writers;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::deque<CBatch>> m_queues;
  std::vector<std::size_t> m_handed;  // each writer's batches handed and not yet ended
  std::size_t m_underWay = 0;
  std::deque<CEnded> m_ended;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace flashgate
