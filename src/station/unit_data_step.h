// SPDX-License-Identifier: Apache-2.0
// The station run's per-unit step for unit data: each unit's values, from its pools (the ones it
// has, or new ones taken once and for ever) or its serial, written over the shared firmware as
// the unit's own overlay, with the checks its device is asked before anything is erased.
//
// Everything that can refuse a description is checked before any device (Prepare): where each
// field goes in the file, that each pool is there and of the field's kind, and that its every
// value fits the field. Per unit, its serial is checked to fit before a value is taken, so no
// value is spent on a unit that is then refused. A program takes values (idempotent for the
// unit); verify and --skip-if-same only read the unit's recorded ones.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/unit_pool.h"
#include "run/run_driver.h"
#include "station/station_error.h"
#include "station/unit_data_description.h"

namespace flashgate {

struct CUnitDataOptions {
  ECommand command = ECommand::Program;
  EProgramMode mode = EProgramMode::Reflash;
  bool rewrite = false;     // --rewrite-unit-data: other data on the device is written over
  std::string product;      // the station's, where the file is not a release that names one
  std::string station;      // the station's identity, recorded with each value taken
  std::string poolsName = "this station's pools";  // whose pools, for the words
  // The pools are as last seen (the line's server cannot be reached): one not seen is no
  // mistake of the description, and a unit whose values it should give is refused at its turn.
  bool poolsAsLastSeen = false;
};

class CUnitDataStep {
 public:
  // Empty with a typed error where the description cannot be used with this file and pools.
  static std::unique_ptr<CUnitDataStep> Prepare(CUnitDataDescription description, const CHexImageFile& file, CPoolStore& pools,
                                                CUnitDataOptions options, CStationError& error);

  // The unit's values and overlay into result (what its run is given); a refusal where it cannot
  // have them (a pool used up, no values recorded for a verify, a serial too long).
  std::optional<CUnitRefusal> Apply(CDeviceResult& result);

  const CUnitDataDescription& Description() const { return m_description; }

 private:
  CUnitDataStep(CUnitDataDescription description, const CHexImageFile& file, CPoolStore& pools, CUnitDataOptions options);
  std::optional<CUnitRefusal> Values(const CDeviceResult& result, const std::string& key,
                                     std::vector<CUnitValue>& values, std::vector<CUnitValue>& recorded,
                                     std::vector<CUnitValue>& superseded);

  CUnitDataDescription m_description;
  const CHexImageFile& m_file;
  CPoolStore& m_pools;
  CUnitDataOptions m_options;
  std::vector<CPool> m_known;
};

// Why unit data needs each device to have a unit: the first target without one, or empty.
std::string UnitlessTarget(const std::vector<CTarget>& targets);

}  // namespace flashgate
