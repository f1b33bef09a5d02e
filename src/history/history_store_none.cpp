// SPDX-License-Identifier: Apache-2.0
// The history of a build without SQLite: a store that is never open, so every caller takes the
// path it takes for a history that cannot be opened, with a reason that says why.
#include "history/history_store.h"

namespace flashgate {

CHistoryStore::~CHistoryStore() = default;

bool CHistoryStore::Open(const std::string&, std::string& error, bool) {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::OpenForReading(const std::string&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::Insert(CHistoryRow&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::Update(const CHistoryRow&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::Query(const CHistoryFilter&, std::vector<CHistoryRow>&, std::string& error) const {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::QueryLastOfEach(const CHistoryFilter&, std::vector<CHistoryRow>&, std::string& error) const {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::QueryAnswerTimes(std::size_t, std::vector<CHistoryRow>&, std::string& error) const {
  error = kNoHistoryText;
  return false;
}

std::string CHistoryStore::StationIdentity() const { return {}; }

bool CHistoryStore::QueryUnsent(std::int64_t, std::size_t, std::vector<CHistoryRow>&, std::string& error) const {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::MarkSent(const std::vector<CHistoryRow>&, const std::string&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

bool CHistoryStore::WriteLocked(const std::function<bool(std::string&)>&, std::string& error) {
  error = kNoHistoryText;
  return false;
}

}  // namespace flashgate
