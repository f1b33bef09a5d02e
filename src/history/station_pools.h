// SPDX-License-Identifier: Apache-2.0
// The station's own pools, in its SQLite history: for a station that works alone. Every take is
// one transaction under the file's write lock, so the processes of one station never give one
// value twice; the table's unique rules hold it even if one did.
#pragma once

#include "history/history_store.h"
#include "history/unit_pool.h"

namespace flashgate {

class CStationPools : public CPoolStore {
 public:
  // store: open, kept open by the caller for as long as this.
  explicit CStationPools(CHistoryStore& store) : m_store(store) {}

  bool AddPool(const CPool& pool, bool extend, std::string& error) override;
  bool Pools(std::vector<CPool>& pools, std::string& error) override;
  ETake Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) override;
  bool Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;
  bool Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
               std::string& error) override;

  // What the line's pools gave this station's units, and the line's pools as last seen, kept
  // for when its server cannot be reached.
  bool RememberLine(const std::vector<CPool>& pools, const std::vector<CUnitValue>& values, std::string& error);
  bool LinePools(std::vector<CPool>& pools, std::string& error);
  bool LineValues(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error);

 private:
  CHistoryStore& m_store;
};

}  // namespace flashgate
