// SPDX-License-Identifier: Apache-2.0
// A device's result record as the result object of every front end: the one place its fields
// are named, so the command line's JSON (one device and many), the window and Python give the
// same fields (the README's table lists them).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "image/hex_image_file.h"
#include "run/device_result.h"
#include "run/run_reporter.h"

namespace flashgate {

// The version of the result objects' contract, in every JSON line's and Python result's
// "schema": fields may be added within it; a field renamed, removed or given another meaning
// raises it.
// 2: unit data (unit_data, unit_crc, unit_range, unit_data_found; the outcome unit_data_differs).
inline constexpr int kJsonSchema = 2;

// Without "event": the result event adds it, the summary lists the objects as they are.
nlohmann::json ResultJson(const CDeviceResult& result);
// The result event of a device's run, as every front end gives it: the fields above, the
// station that ran it (its host name), and "event": "result".
nlohmann::json ResultEvent(const CDeviceResult& result);
// The summary event of a run of many devices.
nlohmann::json SummaryEvent(const CRunSummary& summary, const std::vector<CDeviceResult>& results);
// The events of a run as it goes: a device's log line, a phase that ended, its progress.
nlohmann::json LogEvent(const std::string& device, const std::string& text);
nlohmann::json PhaseEvent(const std::string& device, const CPhaseSpan& span);
nlohmann::json ProgressEvent(const std::string& device, const CRunProgress& progress);
// What inspect tells of a loaded file: its records, range, CRC and the bytes the device cannot
// check, and what it released.
nlohmann::json InspectFields(const std::string& path, const CHexImageFile& file, const CReleaseInfo& release);
// The station's name, as its history rows and results give it: its host name.
std::string StationName();
// What was released, where the file was a release: product, firmware_version, release_key and
// release_trusted.
void AddReleaseFields(nlohmann::json& json, const CReleaseInfo& release);
// A unit's own values by field: {"mac": "02:00:00:00:00:2a", "number": 1000, "serial": "SN-1"}.
nlohmann::json UnitDataJson(const std::vector<CUnitValueText>& values);
// What the device held where a field goes before it was written over (--rewrite-unit-data),
// for the fields where that was not the unit's own: {"mac": "0x1234"}; empty where none.
nlohmann::json UnitDataFoundJson(const CDeviceResult& result);
// The unit's values as words: "mac 02:00:00:00:00:2a, number 1000, serial SN-1".
std::string UnitDataWords(const std::vector<CUnitValueText>& values);
// The same from a history row's unit_data; a text that is not that JSON is given as it is.
std::string UnitDataWords(const std::string& json);

}  // namespace flashgate
