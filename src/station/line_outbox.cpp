// SPDX-License-Identifier: Apache-2.0
#include "station/line_outbox.h"

#include "history/central_history.h"

namespace flashgate {

// Keeps one sender for a pair of history path and address, replaces it when either changes, and
// hands out a pointer that is good only until the next change or Finish.
CCentralSender* CLineOutbox::Use(const std::string& historyPath, const std::string& address, std::string& error) {
  if (address != m_address || historyPath != m_path) {
    m_sender.reset();
    m_address = address;
    m_path = historyPath;
    if (address.empty()) return nullptr;
    if (!CCentralHistory::CheckAddress(address, error)) return nullptr;
    m_sender.emplace(historyPath, address);
  }
  return m_sender ? &*m_sender : nullptr;
}

std::optional<CCentralSender::CLeft> CLineOutbox::Finish(std::chrono::milliseconds bound) {
  if (!m_sender) return std::nullopt;
  CCentralSender::CLeft left = m_sender->Finish(bound);
  m_sender.reset();
  // With the address forgotten, a later Use with the same one makes a new sender.
  m_address.clear();
  return left;
}

}  // namespace flashgate
