// SPDX-License-Identifier: Apache-2.0
// flashgate history: the latest runs from the run history, as a table, JSON lines or CSV; with
// --summary, each unit's (or, where no unit was given, each address's) last run.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "history/history_csv.h"
#include "history/history_store.h"
#include "platform/utf8.h"
#include "run/run_history.h"
#include "image/file_text.h"

namespace flashgate::cli {
namespace {

struct CHistoryRequest {
  std::string path;
  CHistoryFilter filter;
  std::string file;
  bool limitGiven = false;
  bool json = false;
  bool csv = false;
  bool summary = false;
  std::string outcome;  // --outcome, as given
};

constexpr std::size_t kTableRows = 20;
constexpr std::size_t kMaxFileBytes = 256 * 1024 * 1024;

void PrintJson(COutput& output, const std::vector<CHistoryRow>& rows) {
  for (const CHistoryRow& row : rows) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : HistoryFields(row)) {
      // What a row does not know is left out, never given as a value.
      if (!value.is_null() && !(value.is_string() && value.get<std::string>().empty())) object[name] = value;
    }
    output.Json(object);
  }
}

void PrintCsv(COutput& output, const std::vector<CHistoryRow>& rows) {
  std::string text = HistoryCsv(rows);
  // The last line end goes out with the output's own line feed.
  if (text.ends_with('\n')) text.pop_back();
  output.Always(text);
}

std::string Shown(const std::string& text) { return text.empty() ? "-" : text; }

void PrintTable(COutput& output, const std::vector<CHistoryRow>& rows) {
  std::string table = fmt::format("{:<24} {:<14} {:<16} {:<8} {:<20} {:<7} {:>7}  {}", "time (UTC)", "unit", "device",
                                  "command", "outcome", "crc", "time", "file");
  for (const CHistoryRow& row : rows) {
    table += fmt::format("\n{:<24} {:<14} {:<16} {:<8} {:<20} {:<7} {:>6.1f}s  {}", row.startedAt, Shown(row.unit),
                         row.device, row.command, Shown(row.outcome), Shown(row.crc),
                         row.elapsedS, Shown(row.file));
  }
  output.Always(table);
}

// Each unit's last run; where no unit was given, each address's. A run that never ended is the
// last run all the same: what the unit holds after it is unknown, whatever an earlier run found.
std::vector<CHistoryRow> LastOfEach(const std::vector<CHistoryRow>& rows) {
  std::map<std::string, CHistoryRow> last;
  for (const CHistoryRow& row : rows) {
    // Which firmware a unit holds: what program and verify found; a reset says nothing of it.
    if (row.fileSha256.empty()) continue;
    last[row.unit.empty() ? "address " + row.device : "unit " + row.unit] = row;
  }
  std::vector<CHistoryRow> latest;
  for (auto& [key, row] : last) latest.push_back(std::move(row));
  return latest;
}

void PrintSummary(COutput& output, const CHistoryRequest& request, const std::vector<CHistoryRow>& rows) {
  if (request.json || request.csv) return request.json ? PrintJson(output, rows) : PrintCsv(output, rows);
  std::string table = fmt::format("{:<14} {:<16} {:<20} {:<7} {:<12} {:<24} {:<16}  {}", "unit", "device", "last outcome",
                                  "crc", "sha256", "when (UTC)", "station", "file");
  for (const CHistoryRow& row : rows) {
    table += fmt::format("\n{:<14} {:<16} {:<20} {:<7} {:<12} {:<24} {:<16}  {}", Shown(row.unit), row.device, row.outcome,
                         Shown(row.crc), Shown(row.fileSha256.substr(0, 12)), row.startedAt, Shown(row.host),
                         Shown(row.file));
  }
  output.Always(table);
}

// --since: a UTC date or time as the history writes it, "2026-12-17" or "2026-12-17T03:04[:05]".
bool CheckSince(std::string& since, std::string& error) {
  std::replace(since.begin(), since.end(), ' ', 'T');
  static const std::regex kForm(R"(\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?Z?)?)");
  if (since.empty() || std::regex_match(since, kForm)) return true;
  error = fmt::format("--since {}: not a UTC date or time such as 2026-12-17 or 2026-12-17T03:04", since);
  return false;
}

// --outcome: a name the history can show, or exit 3 with the names it knows. A run that never
// ended has no outcome stored: it is found by its state, and told apart when it is read.
bool CheckOutcome(CHistoryRequest& request, std::string& error) {
  const std::string& wanted = request.outcome;
  if (wanted.empty()) return true;
  const std::vector<std::string> known = HistoryOutcomeNames();
  if (std::find(known.begin(), known.end(), wanted) == known.end()) {
    error = fmt::format("--outcome {}: not an outcome; one of {}", wanted, fmt::join(known, ", "));
    return false;
  }
  if (wanted == kOutcomeUnfinished || wanted == kOutcomeInProgress) {
    request.filter.state = "started";
  } else {
    request.filter.outcome = wanted;
  }
  return true;
}

int RunHistory(CHistoryRequest request, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  if (!CheckSince(request.filter.since, error) || !CheckOutcome(request, error)) {
    output.Error(error);
    return kExitInvalidInput;
  }
  if (!request.file.empty()) {
    CFileText file;
    if (!file.Open(request.file, error, kMaxFileBytes)) {
      output.Error(error);
      return file.LocalFailure() ? kExitLocalFailure : kExitInvalidInput;
    }
    request.filter.fileSha256 = Sha256Hex(file.Text());
  }
  if (!request.limitGiven && !request.json && !request.csv && !request.summary) request.filter.limit = kTableRows;
  if (request.summary) request.filter.limit = 0;
  if (!kHistoryBuilt) {
    output.Error(kNoHistoryText);
    return kExitLocalFailure;
  }
  const std::string path = request.path.empty() ? DefaultHistoryPath() : request.path;
  CHistoryStore store;
  std::vector<CHistoryRow> rows;
  if (!store.OpenForReading(path, error)) {
    // Nothing recorded yet is no failure: there is simply nothing to show.
    const bool missing = kHistoryBuilt && !path.empty() && !std::filesystem::exists(platform::PathFromUtf8(path));
    output.Error(path.empty() ? "no place for the run history: give --history or set HOME" : error);
    return missing ? kExitSuccess : kExitLocalFailure;
  }
  // The database picks each unit's last run, except among runs that never ended, which only a
  // look at this computer's locks tells apart (unfinished or in progress).
  const bool pickedHere = request.summary && !request.filter.state.empty();
  const bool picked = request.summary && !pickedHere ? store.QueryLastOfEach(request.filter, rows, error)
                                                     : store.Query(request.filter, rows, error);
  if (!picked) {
    output.Error(error);
    return kExitLocalFailure;
  }
  const CStation station = CStation::ThisOne();
  for (CHistoryRow& row : rows) DescribeUnended(row, station);
  if (!request.outcome.empty()) std::erase_if(rows, [&](const CHistoryRow& row) { return row.outcome != request.outcome; });
  if (request.summary) {
    PrintSummary(output, request, pickedHere ? LastOfEach(rows) : rows);
  } else if (request.json) {
    PrintJson(output, rows);
  } else if (request.csv) {
    PrintCsv(output, rows);
  } else {
    PrintTable(output, rows);
  }
  return kExitSuccess;
}

}  // namespace

void AddHistoryCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CHistoryRequest>();
  CLI::App* command = app.add_subcommand("history", "Show the run history: which unit got which firmware, when, and whether it verified");
  command->add_option("--history", request->path, "the run history file (default as for program)");
  command->add_option("--device", request->filter.device, "only runs on this address");
  command->add_option("--unit", request->filter.unit, "only runs on this unit");
  command->add_option("--outcome", request->outcome,
                      "only runs that ended so (verified, no_response, ...; unfinished: a run that never ended, "
                      "in_progress: one still under way)");
  command->add_option("--since", request->filter.since, "only runs started at or after this UTC date or time");
  command->add_option("--file", request->file, "only runs of this firmware file (by its SHA-256)");
  command->add_option("--limit", request->filter.limit, "the latest N runs (default 20 in the table, all otherwise)")
      ->check(CLI::Range(1, 1000000))
      ->each([request](const std::string&) { request->limitGiven = true; });
  command->add_flag("--csv", request->csv, "comma-separated values with a header line, for spreadsheets and MES imports");
  command->add_flag("--summary", request->summary, "each unit's last run (each address's where no unit was given)");
  command->add_flag("--json", common.json, "JSON lines, one a row, with the field names of the result object");
  command->callback([request, &common, &exitCode] {
    request->json = common.json;
    exitCode = RunHistory(*request, common);
  });
}

}  // namespace flashgate::cli
