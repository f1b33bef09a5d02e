// SPDX-License-Identifier: Apache-2.0
// Sends a station's rows to the line's history on a thread of its own, so that a server that is
// slow, down or unreachable never holds up a unit: the runs write their rows to the station's
// file, and the sender sends what waits there when woken (a run ended), every minute while rows
// wait, and once more when it is finished. Finish waits for that last send only so long; rows it
// could not send stay marked unsent in the station's file, for the next run or `history sync`.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace flashgate {

// How long a finishing command waits for its rows to reach the line's history.
inline constexpr std::chrono::seconds kCentralFinishBound{5};
// How often rows that could not be sent are tried again while the sender runs.
inline constexpr std::chrono::seconds kCentralRetrySpacing{60};

struct CSenderState;

class CCentralSender {
 public:
  // Sends the rows of the history at localPath to the line's history at address.
  CCentralSender(std::string localPath, std::string address);
  ~CCentralSender();  // finishes without waiting
  CCentralSender(const CCentralSender&) = delete;
  CCentralSender& operator=(const CCentralSender&) = delete;

  // Rows wait: send them now (what waits at the start is sent at once, too).
  void Wake();
  // A failure to send that came since the last success, told once.
  std::optional<std::string> TakeNewFailure();
  // What a finished sender left: the station's rows that wait to be sent (counted in the
  // station's file where the last send did not end in time), and why, for the operator (empty
  // where every row was sent).
  struct CLeft {
    std::size_t unsent = 0;
    std::string text;
  };
  // Sends what still waits, waiting at most bound; then the sender ends.
  CLeft Finish(std::chrono::milliseconds bound);

 private:
  std::shared_ptr<CSenderState> m_state;
};

}  // namespace flashgate
