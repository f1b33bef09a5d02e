// SPDX-License-Identifier: Apache-2.0
// The line's history that a station's rows are sent to, through one sender (CCentralSender) kept
// while the address stays the same: a command keeps one for its run, the window one for as long
// as it is open, so its rows go on being sent between runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "station/central_sender.h"

namespace flashgate {

class CLineOutbox {
 public:
  // The sender of the rows of the history at historyPath to the line's history at address (empty:
  // none), made anew when either changes. None, with why, where the address cannot be used (it
  // carries a password, libpq is missing): the rows then stay on this station.
  CCentralSender* Use(const std::string& historyPath, const std::string& address, std::string& error);
  bool InUse() const { return m_sender.has_value(); }
  // Sends what waits, waiting at most bound, and lets the sender go; nothing where none was used.
  std::optional<CCentralSender::CLeft> Finish(std::chrono::milliseconds bound);

 private:
  std::optional<CCentralSender> m_sender;
  std::string m_address;
  std::string m_path;
};

}  // namespace flashgate
