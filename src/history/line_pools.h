// SPDX-License-Identifier: Apache-2.0
// The line's pools, in its PostgreSQL beside the rows: every station takes from the same
// ranges. A take locks its pools' rows (in name order, so two takes never wait on each other in
// a circle) for one transaction, so the stations take turns and each sees the others' values;
// the unique (pool, value) and (pool, unit) rules hold it even if one did not.
#pragma once

#include "history/central_history.h"
#include "history/unit_pool.h"

namespace flashgate {

class CLinePools : public CPoolStore {
 public:
  // line: open for writing (its schema brought forward), kept open by the caller for as long.
  explicit CLinePools(CCentralHistory& line) : m_line(line) {}

  bool AddPool(const CPool& pool, bool extend, std::string& error) override;
  bool Pools(std::vector<CPool>& pools, std::string& error) override;
  ETake Take(const std::vector<CUnitValue>& asked, std::vector<CUnitValue>& got, std::string& error) override;
  bool Recorded(const std::string& unitKey, std::vector<CUnitValue>& values, std::string& error) override;
  bool Holders(const std::string& name, std::uint64_t value, std::vector<CUnitValue>& holders,
               std::string& error) override;

 private:
  CCentralHistory& m_line;
};

}  // namespace flashgate
