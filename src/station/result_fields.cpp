// SPDX-License-Identifier: Apache-2.0
#include "station/result_fields.h"

#include <algorithm>

#include <fmt/format.h>

#include "sequence/program_sequence.h"
#include "station/run_history.h"

namespace flashgate {

// Turns run results, progress and file inspections into JSON objects, and unit data into short
// text. ResultJson builds the fields of one device; the result event adds its kind and station to
// them, and the summary event collects one such object per device. Fields that do not apply are
// mostly left out rather than written as null or zero, so a reader must test for their presence.
// CRCs and start addresses are written as hexadecimal text of fixed width, counts and lengths as
// numbers.
void AddReleaseFields(nlohmann::json& json, const CReleaseInfo& release) {
  if (!release.IsRelease()) return;
  json["product"] = release.product;
  json["firmware_version"] = release.firmwareVersion;
  json["release_key"] = release.keyFingerprint;
  json["release_trusted"] = release.trusted;
}

// A value marked as a number must be decimal text that fits 64 bits, since std::stoull throws
// otherwise. Text "17" becomes 17 when marked and stays "17" when not, which keeps leading zeros
// such as "0017". If a field occurs twice, the later value replaces the earlier.
nlohmann::json UnitDataJson(const std::vector<CUnitValueText>& values) {
  nlohmann::json json = nlohmann::json::object();
  for (const CUnitValueText& value : values) {
    json[value.field] = value.number ? nlohmann::json(std::stoull(value.text)) : nlohmann::json(value.text);
  }
  return json;
}

// Gives "serial 17, batch B2" for two fields, in the order of the list.
std::string UnitDataWords(const std::vector<CUnitValueText>& values) {
  std::string words;
  for (const CUnitValueText& value : values) words += (words.empty() ? "" : ", ") + value.field + " " + value.text;
  return words;
}

// Makes the same words from unit data held as JSON text. The fields come in the object's key
// order, which nlohmann::json sorts by name, so the order can differ from that of the list.
std::string UnitDataWords(const std::string& json) {
  // The false makes a parse error return a discarded value instead of throwing. That is no object,
  // so text that is not a JSON object comes back unchanged.
  const nlohmann::json values = nlohmann::json::parse(json, nullptr, false);
  if (!values.is_object()) return json;
  std::string words;
  for (const auto& [name, value] : values.items()) {
    // Strings are taken out directly because dump would put quotation marks round them.
    words += (words.empty() ? "" : ", ") + name + " " + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return words;
}

// Lists the checks at which the device held something other than an accepted value. If a check
// accepts 0x1111 and the device held 0x2222, its name gets "0x2222"; had it held 0x1111, the check
// would not appear.
nlohmann::json UnitDataFoundJson(const CDeviceResult& result) {
  nlohmann::json json = nlohmann::json::object();
  if (!result.unitRun) return json;
  const auto& checks = result.unitRun->checks;
  // Checks and found values belong together by index, and the loop ends with the shorter list, so
  // checks without an entry are not reported.
  for (std::size_t i = 0; i < checks.size() && i < result.unitDataFound.size(); ++i) {
    const auto& found = result.unitDataFound[i];
    const bool own = found && std::find(checks[i].accepted.begin(), checks[i].accepted.end(), *found) != checks[i].accepted.end();
    // Null marks a check whose entry holds no value, which differs from a check left out because
    // its value was accepted.
    if (!own) json[checks[i].name] = found ? nlohmann::json(fmt::format("0x{:04X}", *found)) : nlohmann::json(nullptr);
  }
  return json;
}

// What a run with unit data adds: the values, the CRC the device matched, the range where the
// fields made it grow, and what the device held that was not the unit's.
void AddUnitDataFields(nlohmann::json& json, const CDeviceResult& result) {
  if (result.unitData.empty()) return;
  json["unit_data"] = UnitDataJson(result.unitData);
  if (result.report.unitCrc) json["unit_crc"] = fmt::format("0x{:04X}", *result.report.unitCrc);
  if (result.unitRun && result.unitRun->overlay && result.unitRun->overlay->RangeGrew()) {
    // The inner braces hold pairs that begin with a string, so nlohmann::json makes an object of
    // them, not an array.
    json["unit_range"] = {{"start", fmt::format("0x{:08X}", result.range.start)}, {"length", result.range.length}};
  }
  // Moved in only when something foreign was found, so the presence of unit_data_found is itself
  // the sign.
  if (nlohmann::json found = UnitDataFoundJson(result); !found.empty()) json["unit_data_found"] = std::move(found);
}

nlohmann::json ResultJson(const CDeviceResult& result) {
  nlohmann::json json = {{"command", CommandName(result.command)}, {"device", result.device},
                         {"outcome", OutcomeName(result.outcome)}, {"exit_code", result.exitCode},
                         {"elapsed_s", result.elapsedS}};
  if (!result.unit.empty()) json["unit"] = result.unit;
  // The CRC, block, resend and release fields describe a file that was sent, so commands that send
  // none go without them.
  if (SendsFile(result.command)) {
    const CVerifyReport& report = result.report;
    json["file"] = result.file;
    // Padded to four digits: a CRC of 0x2A is written "0x002A".
    json["crc"] = fmt::format("0x{:04X}", report.fileCrc);
    if (result.deviceCrc) json["device_crc"] = fmt::format("0x{:04X}", *result.deviceCrc);
    // Without blocks asked for, both counts are left out, so that no reader takes 0 of 0 for a
    // failed match.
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
    AddUnitDataFields(json, result);
  }
  if (!result.loaderVersion.empty()) json["version"] = result.loaderVersion;
  if (!result.reason.empty()) json["reason"] = result.reason;
  return json;
}

std::string StationName() { return CStation::ThisOne().Shown(); }

nlohmann::json ResultEvent(const CDeviceResult& result) {
  nlohmann::json event = ResultJson(result);
  event["event"] = "result";
  event["station"] = StationName();
  return event;
}

nlohmann::json SummaryEvent(const CRunSummary& summary, const std::vector<CDeviceResult>& results) {
  nlohmann::json devices = nlohmann::json::array();
  for (const CDeviceResult& result : results) {
    nlohmann::json device = ResultJson(result);
    // The summary names the command once for the whole run, so it is taken out of each device's
    // object.
    device.erase("command");
    devices.push_back(std::move(device));
  }
  return {{"event", "summary"},           {"command", CommandName(summary.command)},
          {"devices", devices},           {"succeeded", summary.succeeded},
          {"total", summary.total},       {"exit_code", summary.exitCode},
          {"elapsed_s", summary.elapsedS}, {"station", StationName()}};
}

nlohmann::json LogEvent(const std::string& device, const std::string& text) {
  return {{"event", "log"}, {"device", device}, {"text", text}};
}

nlohmann::json PhaseEvent(const std::string& device, const CPhaseSpan& span) {
  nlohmann::json event = {{"event", "phase"},    {"device", device}, {"phase", span.phase},
                          {"start_s", span.startS}, {"duration_s", span.durationS}};
  // Present only when true; a reader takes its absence as a phase that ran to its end.
  if (span.interrupted) event["interrupted"] = true;
  return event;
}

// Position and range count the same thing, bytes or sends, and the unit field says which; the
// numbers of two phases may therefore not be comparable.
nlohmann::json ProgressEvent(const std::string& device, const CRunProgress& progress) {
  return {{"event", "progress"},
          {"device", device},
          {"phase", PhaseLabel(progress.phase)},
          {"position", progress.done},
          {"range", progress.total},
          {"unit", progress.unit == EProgressUnit::Bytes ? "bytes" : "sends"}};
}

// The outcome and exit code are fixed as valid and success, so this is for a file that has already
// been read without error.
nlohmann::json InspectFields(const std::string& path, const CHexImageFile& file, const CReleaseInfo& release) {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  // Fills start, length and crc, which must happen before the object below is built from them.
  file.BuildImage(start, length, crc);
  const CHexSummary& summary = file.Summary();
  nlohmann::json json = {{"command", "inspect"},
                         {"file", path},
                         {"records", summary.records},
                         {"data_records", summary.dataRecords},
                         {"data_bytes", summary.dataBytes},
                         {"start", fmt::format("0x{:08X}", start)},
                         {"length", length},
                         {"crc", fmt::format("0x{:04X}", crc)},
                         {"boot_flash_bytes", summary.bootFlashBytes},
                         {"outside_window_bytes", summary.outsideBytes},
                         {"outcome", "valid"},
                         {"exit_code", kExitSuccess}};
  AddReleaseFields(json, release);
  return json;
}

}  // namespace flashgate
