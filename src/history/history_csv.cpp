// SPDX-License-Identifier: Apache-2.0
#include "history/history_csv.h"

#include <string_view>

namespace flashgate {
namespace {

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled. A text
// that a spreadsheet would take for a formula (=, +, -, @, a tab or a carriage return first: a
// unit "=HYPERLINK(...)") gets a leading apostrophe, which shows it as text; numbers are numbers.
std::string CsvField(const nlohmann::json& value) {
  if (value.is_null()) return {};
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  if (value.is_string() && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A column that holds JSON, as its value; none where it is empty (or, written by hand, not JSON).
nlohmann::json JsonOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? nlohmann::json() : value;
}

}  // namespace

std::vector<std::pair<const char*, nlohmann::json>> HistoryFields(const CHistoryRow& row) {
  nlohmann::json phases = nlohmann::json::parse(row.phases.empty() ? "[]" : row.phases, nullptr, false);
  if (phases.is_discarded()) phases = nlohmann::json::array();
  return {{"id", row.id},
          {"state", row.state},
          {"started_at", row.startedAt},
          {"elapsed_s", row.elapsedS},
          {"host", row.host},
          {"user", row.user},
          {"tool_version", row.toolVersion},
          {"command", row.command},
          {"device", row.device},
          {"unit", row.unit},
          {"version", row.version},
          {"file", row.file},
          {"file_sha256", row.fileSha256},
          {"crc", row.crc},
          {"range_start", row.rangeStart},
          {"range_length", row.rangeLength},
          {"outcome", row.outcome},
          {"exit_code", row.exitCode ? nlohmann::json(*row.exitCode) : nlohmann::json()},
          {"device_crc", row.deviceCrc},
          {"reason", row.reason},
          {"resends", row.resends},
          {"phases", phases},
          {"pid", row.pid},
          {"station_id", row.stationId},
          {"product", row.product},
          {"firmware_version", row.firmwareVersion},
          {"release_key", row.releaseKey},
          {"release_sha256", row.releaseSha256},
          {"key_reused", row.keyReused ? nlohmann::json(true) : nlohmann::json()},
          {"unit_data", JsonOrNull(row.unitData)},
          {"unit_crc", row.unitCrc.empty() ? nlohmann::json() : nlohmann::json(row.unitCrc)},
          {"unit_data_found", JsonOrNull(row.unitDataFound)},
          {"station", row.station.empty() ? nlohmann::json() : nlohmann::json(row.station)}};
}

std::string HistoryCsv(const std::vector<CHistoryRow>& rows) {
  std::string text;
  for (const auto& [name, value] : HistoryFields(CHistoryRow{})) {
    if (!text.empty()) text += ',';
    text += name;
  }
  text += "\r\n";
  for (const CHistoryRow& row : rows) {
    bool first = true;
    for (const auto& [name, value] : HistoryFields(row)) {
      if (!first) text += ',';
      first = false;
      text += CsvField(value);
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace flashgate
