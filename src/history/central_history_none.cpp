// SPDX-License-Identifier: Apache-2.0
// The line's history of a build without libpq: never open, so every caller takes the path of a
// server that cannot be reached, with a reason that says why.
#include "history/central_history.h"

#include "checksum/sha256.h"

namespace flashgate {

class CCentralConnection {};

CCentralHistory::CCentralHistory() = default;
CCentralHistory::~CCentralHistory() = default;

bool CCentralHistory::CheckAddress(const std::string&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::OpenForWriting(const std::string&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::OpenAnotherWriter(CCentralHistory&, std::string& error) const {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::OpenForReading(const std::string&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::IsOpen() const { return false; }

void CCentralHistory::Close() {}

CCentralHistory::CBatch CCentralHistory::MakeBatch(const std::vector<CHistoryRow>&) { return {}; }

bool CCentralHistory::Send(const CBatch&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::Query(const CHistoryFilter&, std::vector<CHistoryRow>&, std::string& error) const {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::VisitLastOfEach(const CHistoryFilter&, ERowFields, const RowVisitor&, std::string& error) const {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::QueryLastOfEach(const CHistoryFilter&, std::vector<CHistoryRow>&, std::string& error,
                                      ERowFields) const {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::Connect(const std::string&, std::string& error) {
  error = kNoCentralText;
  return false;
}

bool CCentralHistory::Migrate(std::string& error) {
  error = kNoCentralText;
  return false;
}

}  // namespace flashgate
