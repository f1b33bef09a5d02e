// SPDX-License-Identifier: Apache-2.0
// A device's result record as the JSON result object: the one place its fields are named, so
// one device and many give the same fields (the README's table lists them).
#pragma once

#include <nlohmann/json.hpp>

#include "run/device_result.h"

namespace flashgate::cli {

// Without "event": the result event adds it, the summary lists the objects as they are.
nlohmann::json ResultJson(const CDeviceResult& result);
// What was released, where the file was a release: product, firmware_version, release_key and
// release_trusted.
void AddReleaseFields(nlohmann::json& json, const CReleaseInfo& release);

}  // namespace flashgate::cli
