// SPDX-License-Identifier: Apache-2.0
#include "cli/result_json.h"

#include <fmt/format.h>

namespace flashgate::cli {

void AddReleaseFields(nlohmann::json& json, const CReleaseInfo& release) {
  if (!release.IsRelease()) return;
  json["product"] = release.product;
  json["firmware_version"] = release.firmwareVersion;
  json["release_key"] = release.keyFingerprint;
  json["release_trusted"] = release.trusted;
}

nlohmann::json ResultJson(const CDeviceResult& result) {
  nlohmann::json json = {{"command", CommandName(result.command)}, {"device", result.device},
                         {"outcome", OutcomeName(result.outcome)}, {"exit_code", result.exitCode},
                         {"elapsed_s", result.elapsedS}};
  if (!result.unit.empty()) json["unit"] = result.unit;
  if (SendsFile(result.command)) {
    const CVerifyReport& report = result.report;
    json["file"] = result.file;
    json["crc"] = fmt::format("0x{:04X}", report.fileCrc);
    if (result.deviceCrc) json["device_crc"] = fmt::format("0x{:04X}", *result.deviceCrc);
    if (report.blocksAsked > 0) {
      json["blocks"] = report.blocksAsked;
      json["blocks_matched"] = report.blocksMatched;
    }
    json["boot_flash_bytes"] = report.bootFlashBytes;
    json["outside_window_bytes"] = report.outsideBytes;
    json["resends"] = result.resends;
    json["early_resends"] = result.earlyResends;
    json["lost"] = result.Lost();
    AddReleaseFields(json, result.release);
  }
  if (!result.loaderVersion.empty()) json["version"] = result.loaderVersion;
  if (!result.reason.empty()) json["reason"] = result.reason;
  return json;
}

}  // namespace flashgate::cli
