// SPDX-License-Identifier: Apache-2.0
// flashgate history: the latest runs from the run history, as a table, JSON lines or CSV; with
// --summary, each unit's (or, where no unit was given, each address's) last run.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "history/central_history.h"
#include "history/history_csv.h"
#include "history/history_store.h"
#include "platform/utf8.h"
#include "station/central_sync.h"
#include "station/run_history.h"
#include "image/file_text.h"

namespace flashgate::cli {
namespace {

struct CHistoryRequest {
  std::string path;
  std::string url;      // --history-url
  bool central = false;  // --central: the line's history
  CHistoryFilter filter;
  std::string file;
  bool limitGiven = false;
  bool json = false;
  bool csv = false;
  bool summary = false;
  std::string outcome;  // --outcome, as given
  std::string find;     // --find NAME=VALUE
  bool conflicts = false;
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
  output.Data(text);
}

std::string Shown(const std::string& text) { return text.empty() ? "-" : text; }

// The line's rows name their station.
void PrintTable(COutput& output, const std::vector<CHistoryRow>& rows, bool central) {
  std::string table = fmt::format("{:<24} {:<14} {:<16} {:<8} {:<20} {:<7} {:>7}  {}{}", "time (UTC)", "unit", "device",
                                  "command", "outcome", "crc", "time", central ? "station           " : "", "file");
  for (const CHistoryRow& row : rows) {
    table += fmt::format("\n{:<24} {:<14} {:<16} {:<8} {:<20} {:<7} {:>6.1f}s  {}{}", row.startedAt, Shown(row.unit),
                         row.device, row.command, Shown(row.outcome), Shown(row.crc), row.elapsedS,
                         central ? fmt::format("{:<16}  ", Shown(StationShown(row))) : "", Shown(row.file));
    if (!row.unitData.empty()) table += "\n" + std::string(25, ' ') + "unit data: " + UnitDataWords(row.unitData);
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
    // An address is one unit only at its own station.
    last[row.unit.empty() ? "address " + row.device + " at " + row.stationId : "unit " + row.unit] = row;
  }
  std::vector<CHistoryRow> latest;
  for (auto& [key, row] : last) latest.push_back(std::move(row));
  return latest;
}

// The summary's table, its heading first: the firmware version is a release's; a plain HEX file
// is known by its digest alone.
std::string SummaryHeading() {
  return fmt::format("{:<14} {:<16} {:<20} {:<7} {:<12} {:<12} {:<24} {:<16}  {}", "unit", "device", "last outcome",
                     "crc", "firmware", "sha256", "when (UTC)", "station", "file");
}

// Formatted in place: a line's summary runs to hundreds of thousands of units.
void AppendSummaryLine(std::string& table, const CHistoryRow& row) {
  const auto shown = [](std::string_view text) { return text.empty() ? std::string_view("-") : text; };
  fmt::format_to(std::back_inserter(table), "\n{:<14} {:<16} {:<20} {:<7} {:<12} {:<12} {:<24} {:<16}  {}",
                 shown(row.unit), row.device, row.outcome, shown(row.crc), shown(row.firmwareVersion),
                 shown(std::string_view(row.fileSha256).substr(0, 12)), row.startedAt, shown(StationShown(row)),
                 shown(row.file));
}

void PrintSummary(COutput& output, const CHistoryRequest& request, const std::vector<CHistoryRow>& rows) {
  if (request.json || request.csv) return request.json ? PrintJson(output, rows) : PrintCsv(output, rows);
  std::string table = SummaryHeading();
  for (const CHistoryRow& row : rows) AppendSummaryLine(table, row);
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

void Print(COutput& output, const CHistoryRequest& request, const std::vector<CHistoryRow>& rows) {
  if (request.summary) {
    PrintSummary(output, request, rows);
  } else if (request.json) {
    PrintJson(output, rows);
  } else if (request.csv) {
    PrintCsv(output, rows);
  } else {
    PrintTable(output, rows, request.central);
  }
}

// Where the line's history is, or why it cannot be used: exit 3 for an address that is missing
// or carries a password.
std::optional<std::string> CentralAddress(const std::string& given, std::string& error) {
  const std::string address = CentralHistoryAddress(given);
  if (address.empty()) {
    error = "no line history named: give --history-url or set FLASHGATE_HISTORY_URL";
    return std::nullopt;
  }
  if (!CCentralHistory::CheckAddress(address, error)) {
    error = fmt::format("{}: {}", given.empty() ? "FLASHGATE_HISTORY_URL" : "--history-url", error);
    return std::nullopt;
  }
  return address;
}

// The same filters over every station, each row that passes handed to keep in order. A run that
// never ended is told as such: only its own station could tell one under way, and it sends none
// of those. Each unit's latest run is read as it comes, none kept here, unless runs that never
// ended are asked for, among which the last of each is picked here.
bool ReadCentral(const CHistoryRequest& request, const CCentralHistory::RowVisitor& keep, std::string& error) {
  CCentralHistory central;
  const auto address = CentralHistoryAddress(request.url);
  if (!central.OpenForReading(address, error)) {
    error = "the line's history: " + error;
    return false;
  }
  const CStation station = CStation::ThisOne();
  const auto passes = [&](CHistoryRow& row) {
    DescribeUnended(row, station);
    return request.outcome.empty() || row.outcome == request.outcome;
  };
  const auto passing = [&](CHistoryRow& row) {
    if (passes(row)) keep(row);
  };
  // The summary's table shows a few fields of each unit's run; the JSON and the CSV all of them.
  const ERowFields fields = request.json || request.csv ? ERowFields::All : ERowFields::SummaryTable;
  std::vector<CHistoryRow> rows;
  const bool streamed = request.summary && request.filter.state.empty();
  const bool read = streamed ? central.VisitLastOfEach(request.filter, fields, passing, error)
                             : central.Query(request.filter, rows, error);
  if (!read) {
    error = "the line's history: " + error;
    return false;
  }
  if (streamed) return true;
  std::vector<CHistoryRow> kept;
  for (CHistoryRow& row : rows) {
    if (passes(row)) kept.push_back(std::move(row));
  }
  if (request.summary) kept = LastOfEach(kept);
  for (CHistoryRow& row : kept) keep(row);
  return true;
}

int RunHistory(CHistoryRequest request, const CCommonOptions& common) {
  if (!request.find.empty()) return RunFind(request.path, request.url, request.find, common);
  if (request.conflicts) return RunConflicts(request.url, common);
  COutput output(common.Output());
  std::string error;
  if (!CheckSince(request.filter.since, error) || !CheckOutcome(request, error) ||
      (request.central && !CentralAddress(request.url, error))) {
    return CommandFailed(output, "history", error, kExitInvalidInput);
  }
  if (!request.file.empty()) {
    CFileText file;
    if (!file.Open(request.file, error, kMaxFileBytes)) {
      return CommandFailed(output, "history", error, file.LocalFailure() ? kExitLocalFailure : kExitInvalidInput,
                           {{"file", request.file}});
    }
    request.filter.fileSha256 = Sha256Hex(file.Text());
  }
  if (!request.limitGiven && !request.json && !request.csv && !request.summary) request.filter.limit = kTableRows;
  if (request.summary) request.filter.limit = 0;
  if (!kHistoryBuilt) return CommandFailed(output, "history", kNoHistoryText, kExitLocalFailure);
  std::vector<CHistoryRow> rows;
  if (request.central && request.summary && !request.json && !request.csv) {
    // The line's summary as a table, each unit's line made as its row is read and printed a
    // megabyte at a time. Rows are handed out only once the server's whole answer is in, so a
    // failure prints none.
    constexpr std::size_t kPrintedAtOnce = 1 << 20;
    std::string table = SummaryHeading();
    const auto print = [&] {
      output.Always(table.substr(table.starts_with('\n') ? 1 : 0));
      table.clear();
    };
    const auto line = [&](CHistoryRow& row) {
      AppendSummaryLine(table, row);
      if (table.size() >= kPrintedAtOnce) print();
    };
    if (!ReadCentral(request, line, error)) return CommandFailed(output, "history", error, kExitLocalFailure);
    if (!table.empty()) print();
    return kExitSuccess;
  }
  if (request.central) {
    const auto kept = [&](CHistoryRow& row) { rows.push_back(std::move(row)); };
    if (!ReadCentral(request, kept, error)) return CommandFailed(output, "history", error, kExitLocalFailure);
    Print(output, request, rows);
    return kExitSuccess;
  }
  const std::string path = request.path.empty() ? DefaultHistoryPath() : request.path;
  CHistoryStore store;
  if (!store.OpenForReading(path, error)) {
    // Nothing recorded yet is no failure: there is simply nothing to show.
    const bool missing = kHistoryBuilt && !path.empty() && !std::filesystem::exists(platform::PathFromUtf8(path));
    error = path.empty() ? "no place for the run history: give --history or set HOME" : error;
    if (!missing) return CommandFailed(output, "history", error, kExitLocalFailure);
    output.Error(error);
    output.Result("", {{"command", "history"}, {"exit_code", kExitSuccess}, {"rows", 0}});
    return kExitSuccess;
  }
  // The database picks each unit's last run, except among runs that never ended, which only a
  // look at this computer's locks tells apart (unfinished or in progress).
  const bool pickedHere = request.summary && !request.filter.state.empty();
  const bool picked = request.summary && !pickedHere ? store.QueryLastOfEach(request.filter, rows, error)
                                                     : store.Query(request.filter, rows, error);
  if (!picked) return CommandFailed(output, "history", error, kExitLocalFailure);
  const CStation station = CStation::ThisOne();
  for (CHistoryRow& row : rows) DescribeUnended(row, station);
  if (!request.outcome.empty()) std::erase_if(rows, [&](const CHistoryRow& row) { return row.outcome != request.outcome; });
  Print(output, request, pickedHere ? LastOfEach(rows) : rows);
  return kExitSuccess;
}

struct CSyncRequest {
  std::string path;
  std::string url;
  bool check = false;
};

std::string RowsText(std::size_t rows) { return fmt::format("{} row{}", rows, rows == 1 ? "" : "s"); }

// history sync: every unsent row to the line's history; 0 when none is left to send (rows of
// runs under way wait for their end), 4 when the server cannot be reached or a send failed,
// saying how many rows wait and since when. --check sends nothing and reports the same.
int RunSync(const CSyncRequest& request, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  const auto address = CentralAddress(request.url, error);
  if (!address) return CommandFailed(output, "history sync", error, kExitInvalidInput);
  const std::string path = request.path.empty() ? DefaultHistoryPath() : request.path;
  const CStation station = CStation::ThisOne();
  CHistoryStore local;
  const bool opened = request.check ? local.OpenForReading(path, error) : local.Open(path, error, true);
  if (!opened) {
    const bool missing = !path.empty() && !std::filesystem::exists(platform::PathFromUtf8(path));
    error = path.empty() ? "no place for the run history: give --history or set HOME" : error;
    if (!missing) return CommandFailed(output, "history sync", error, kExitLocalFailure);
    // Nothing was ever recorded here: nothing waits.
    output.Error(error);
    output.Result("Nothing waits to be sent",
                  {{"command", "history sync"}, {"sent", 0}, {"waiting", 0}, {"under_way", 0}, {"exit_code", kExitSuccess}});
    return kExitSuccess;
  }
  CCentralHistory central;
  CSyncReport report;
  bool reached = request.check ? central.OpenForReading(*address, error) : central.OpenForWriting(*address, error);
  // A line's history that no station has written yet is reachable, with nothing in it.
  if (!reached && request.check && error.starts_with("no line history there yet")) reached = true;
  if (reached && !request.check && !SyncToCentral(local, central, station, report)) {
    reached = false;
    error = report.error;
  }
  CWaitingRows waiting;
  std::string countError;
  if (!CountWaiting(local, station, waiting, countError)) return CommandFailed(output, "history sync", countError, kExitLocalFailure);
  const std::string underWay =
      waiting.underWay == 0 ? "" : fmt::format("; {} of runs under way wait until they end", RowsText(waiting.underWay));
  const std::string since = waiting.oldestStartedAt.empty() ? "" : " (the oldest started " + waiting.oldestStartedAt + ")";
  nlohmann::json json = {{"command", "history sync"}, {"sent", report.sent}, {"waiting", waiting.rows},
                         {"under_way", waiting.underWay}, {"reached", reached}};
  if (!waiting.oldestStartedAt.empty()) json["oldest_waiting"] = waiting.oldestStartedAt;
  if (report.values.recorded + report.values.refused > 0) {
    json["reserved_values_recorded"] = report.values.recorded;
    json["reserved_values_refused"] = report.values.refused;
  }
  const std::string refused =
      report.values.refused == 0
          ? ""
          : fmt::format("; {} value(s) given from this station's reservations were refused by the line: flashgate "
                        "history --conflicts lists the units to program again",
                        report.values.refused);
  if (!reached) {
    json["reason"] = error;
    json["exit_code"] = kExitLocalFailure;
    output.Result(fmt::format("The line's history cannot be reached: {}; {} wait{}{}{}", error, RowsText(waiting.rows),
                              waiting.rows == 1 ? "s" : "", since, underWay),
                  json);
    return kExitLocalFailure;
  }
  if (waiting.rows > 0) {
    // Only --check leaves rows while the server answers.
    json["exit_code"] = kExitLocalFailure;
    output.Result(fmt::format("{} wait{} to be sent{}{}", RowsText(waiting.rows), waiting.rows == 1 ? "s" : "", since,
                              underWay),
                  json);
    return kExitLocalFailure;
  }
  json["exit_code"] = kExitSuccess;
  output.Result(request.check ? fmt::format("Nothing waits to be sent{}", underWay)
                              : fmt::format("Sent {}; nothing else waits{}{}", RowsText(report.sent), underWay, refused),
                json);
  return kExitSuccess;
}

void AddSyncCommand(CLI::App& history, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CSyncRequest>();
  CLI::App* command = history.add_subcommand(
      "sync", "Send the station's unsent rows to the line's history; exit 4, with how many wait, where it cannot be reached");
  command->add_option("--history", request->path, "the run history file (default as for program)")->type_name("FILE");
  command->add_option("--history-url", request->url, "the line's history (default: FLASHGATE_HISTORY_URL)");
  command->add_flag("--check", request->check, "send nothing: say what waits, with the same exit status (for monitoring)");
  command->add_flag("--json", common.json, "the report as one JSON line");
  command->callback([request, &common, &exitCode] { exitCode = RunSync(*request, common); });
}

}  // namespace

void AddHistoryCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  auto request = std::make_shared<CHistoryRequest>();
  CLI::App* command = app.add_subcommand("history", "Show the run history: which unit got which firmware, when, and whether it verified");
  command->add_option("--history", request->path, "the run history file (default as for program)")->type_name("FILE");
  command->add_option("--device", request->filter.device, "only runs on this address");
  command->add_option("--unit", request->filter.unit, "only runs on this unit");
  command->add_option("--station", request->filter.station,
                      "only runs of this station: its name (--station, FLASHGATE_STATION), or its host where it has none")
      ->type_name("NAME");
  command->add_option("--outcome", request->outcome,
                      "only runs that ended so (verified, no_response, ...; unfinished: a run that never ended, "
                      "in_progress: one still under way)");
  command->add_option("--since", request->filter.since, "only runs started at or after this UTC date or time");
  command->add_option("--file", request->file, "only runs of this firmware file (by its SHA-256)")->type_name("FILE");
  command->add_option("--limit", request->filter.limit, "the latest N runs (default 20 in the table, all otherwise)")
      ->check(CLI::Range(1, 1000000))
      ->each([request](const std::string&) { request->limitGiven = true; });
  command->add_flag("--csv", request->csv, "comma-separated values with a header line, for spreadsheets and MES imports");
  command->add_flag("--summary", request->summary, "each unit's last run (each address's where no unit was given)");
  command->add_flag("--json", common.json, "JSON lines, one a row, with the field names of the result object");
  command->add_flag("--central", request->central, "the line's history, every station's rows, instead of this station's");
  command->add_option("--history-url", request->url,
                      "the line's history (default: FLASHGATE_HISTORY_URL): a libpq URI or connection string, "
                      "without a password");
  command->add_option("--find", request->find,
                      "which unit holds a value: a pool or field and a value, as mac=02:00:00:00:00:2a");
  command->add_flag("--conflicts", request->conflicts,
                    "the units given, while the line's server could not be reached, a value that another unit holds "
                    "or a second value of one pool: each must be programmed again");
  AddSyncCommand(*command, common, exitCode);
  command->callback([request, command, &common, &exitCode] {
    if (command->get_subcommands().size() > 0) return;
    request->json = common.json;
    exitCode = RunHistory(*request, common);
  });
}

}  // namespace flashgate::cli
