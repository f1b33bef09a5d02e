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
inline constexpr int kJsonSchema = 1;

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
const std::string& StationName();
// What was released, where the file was a release: product, firmware_version, release_key and
// release_trusted.
void AddReleaseFields(nlohmann::json& json, const CReleaseInfo& release);

}  // namespace flashgate
