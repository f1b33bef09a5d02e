// SPDX-License-Identifier: Apache-2.0
// flashgate pool: the pools of values (MACs, numbers) that units get one each of, kept in the
// line's history where the station sends to one, else in the station's (pool add, pool show);
// and history --find, which names the unit that holds a value.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "history/central_history.h"
#include "history/line_pools.h"
#include "history/station_pools.h"
#include "history/utc_text.h"
#include "station/run_history.h"

namespace flashgate::cli {
namespace {

// Makes, extends and lists pools of values, and looks up which units hold a value or were given
// conflicting ones. Command-line options land in a CPoolRequest, from which OpenPools picks the
// line's history or the station's own and hands back one CPoolStore, so RunAdd, RunShow and
// RunFind need not know which it is. RunConflicts opens the line's history directly, since
// conflicts are read from there alone. Values travel as integers and become text through
// ShowValue, which needs the pool's kind to print a MAC or a number.
struct CPoolRequest {
  std::string name;
  std::string first;
  std::string last;
  bool extend = false;
  std::string path;
  std::string url;
};

// Holds whichever history was opened and the pool store built on it. Members are destroyed in
// reverse order, so pools goes before the store or line it was built from; keep it declared last.
// Callers keep the whole struct in scope for as long as they use pools.
struct CPoolsOpened {
  CHistoryStore store;
  std::unique_ptr<CCentralHistory> line;
  std::unique_ptr<CPoolStore> pools;
};

// The pools a station takes from: the line's where it sends to a line's history (two stations'
// own pools could overlap, and nothing would see it), else its own, in its history. False with
// why and the exit status.
bool OpenPools(const CPoolRequest& request, bool write, CPoolsOpened& opened, std::string& error, int& code) {
  // The address decides the branch: when there is one, the station's own history is not tried,
  // even if the line's cannot be opened. Falling back would hand out values from a pool the other
  // stations do not share.
  if (const std::string address = CentralHistoryAddress(request.url); !address.empty()) {
    // The status is set ahead of each step that can fail: a malformed address is the caller's
    // mistake, while a failed open further down is a local failure. It stays nonzero after a
    // successful open too, so the bool, and not code, tells whether the open worked.
    code = kExitInvalidInput;
    // The error names the setting the user has to correct: with no --history-url on the command
    // line, the address came from the environment variable.
    const char* named = request.url.empty() ? "FLASHGATE_HISTORY_URL" : "--history-url";
    if (!CCentralHistory::CheckAddress(address, error)) {
      error = fmt::format("{}: {}", named, error);
      return false;
    }
    code = kExitLocalFailure;
    opened.line = std::make_unique<CCentralHistory>();
    if (!(write ? opened.line->OpenForWriting(address, error) : opened.line->OpenForReading(address, error))) {
      error = "the line's history: " + error;
      return false;
    }
    opened.pools = std::make_unique<CLinePools>(*opened.line);
    return true;
  }
  code = kExitLocalFailure;
  // Tested only after the line's branch has returned, so the line's history does not depend on
  // kHistoryBuilt.
  if (!kHistoryBuilt) {
    error = kNoHistoryText;
    return false;
  }
  // The --history path counts only here, when there is no line address; left empty, it gives way
  // to the default path.
  const std::string path = request.path.empty() ? DefaultHistoryPath() : request.path;
  if (!(write ? opened.store.Open(path, error) : opened.store.Open(path, error, true))) return false;
  opened.pools = std::make_unique<CStationPools>(opened.store);
  return true;
}

// Values a line's pool reserved for each station, and how many of them it has given.
nlohmann::json ReservedJson(const CPool& pool) {
  // Begins as an explicit array so that a pool with nothing reserved gives [] and not null, which
  // is what an untouched json value would be.
  nlohmann::json reserved = nlohmann::json::array();
  for (const CPool::CReserved& one : pool.reserved) {
    reserved.push_back({{"station", one.station}, {"values", one.values}, {"given", one.given}});
  }
  return reserved;
}

// One shape for a pool in JSON, used by both pool add and pool show. first and last go out as text
// in the pool's own kind, while used and left stay numbers.
nlohmann::json PoolJson(const CPool& pool) {
  return {{"pool", pool.name},
          {"kind", PoolKindName(pool.kind)},
          {"first", ShowValue(pool.kind, pool.first)},
          {"last", ShowValue(pool.kind, pool.last)},
          {"used", pool.used},
          {"left", pool.Left()},
          {"reserved", ReservedJson(pool)}};
}

// Checks everything it can from the arguments before it opens a history for writing, so a mistyped
// value does not touch the store. With --extend only the name and the last value matter; the store
// already has the rest.
int RunAdd(const CPoolRequest& request, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  EPoolKind firstKind = EPoolKind::Number;
  EPoolKind lastKind = EPoolKind::Number;
  // With --extend the first value is a placeholder 0, there so that *first below has something to
  // read. --first is then not parsed at all, and firstKind keeps its default, which is why the
  // later checks on it are skipped.
  std::optional<std::uint64_t> first = request.extend ? std::optional<std::uint64_t>(0) : std::nullopt;
  if (!request.extend && !(first = ParseValue(request.first, firstKind, error))) {
    return CommandFailed(output, "pool add", "--first " + error, kExitInvalidInput);
  }
  const auto last = ParseValue(request.last, lastKind, error);
  if (!last) return CommandFailed(output, "pool add", "--last " + error, kExitInvalidInput);
  // Both values become plain integers, so the kinds must be compared here: a first of
  // 02:00:00:00:00:00 with a last of 500 would otherwise look like an ordinary range.
  if (!request.extend && firstKind != lastKind) {
    return CommandFailed(output, "pool add", "--first and --last are not of one kind: both MACs, or both numbers",
                         kExitInvalidInput);
  }
  CPool pool;
  pool.name = request.name;
  // Taken from --last because that is parsed in both cases; for a new pool the two kinds have just
  // been found equal.
  pool.kind = lastKind;
  pool.first = *first;
  pool.last = *last;
  // Skipped for --extend, where first is only the placeholder and a range check against it would
  // mean nothing.
  if (!request.extend && !CheckPoolRange(pool.kind, pool.first, pool.last, error)) {
    return CommandFailed(output, "pool add", fmt::format("pool {}: {}", request.name, error), kExitInvalidInput);
  }
  CPoolsOpened opened;
  int code = 0;
  if (!OpenPools(request, true, opened, error, code)) return CommandFailed(output, "pool add", error, code);
  CPoolStore* pools = opened.pools.get();
  if (!pools->AddPool(pool, request.extend, error)) {
    return CommandFailed(output, "pool add", fmt::format("pool {}: {}", request.name, error), kExitInvalidInput);
  }
  // The pool is read back rather than printed from the request: after --extend the request holds
  // neither the true first value nor how many values are used, and both belong in the result.
  std::vector<CPool> all;
  pools->Pools(all, error);
  const auto added = std::find_if(all.begin(), all.end(), [&](const CPool& p) { return p.name == request.name; });
  nlohmann::json json = {{"command", "pool add"}, {"exit_code", kExitSuccess}};
  if (added != all.end()) json.update(PoolJson(*added));
  output.Result(added == all.end() ? "" : fmt::format("Pool {}: {} to {}, {} left", added->name,
                                                     ShowValue(added->kind, added->first),
                                                     ShowValue(added->kind, added->last), added->Left()),
                json);
  return kExitSuccess;
}

int RunShow(const CPoolRequest& request, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  CPoolsOpened opened;
  int code = 0;
  std::vector<CPool> all;
  // The order of the two calls matters: opened.pools is null until OpenPools succeeds, and the ||
  // stops before it is used.
  if (!OpenPools(request, false, opened, error, code) || !opened.pools->Pools(all, error)) {
    // After a successful open, code still holds the local-failure status, so a failed read of the
    // pools is reported as that.
    return CommandFailed(output, "pool show", error, code ? code : kExitLocalFailure);
  }
  if (!request.name.empty()) {
    // An unknown name is an error, but only when a name was asked for. A history without pools
    // prints just the header, or a count of 0 in JSON, and succeeds.
    std::erase_if(all, [&](const CPool& pool) { return pool.name != request.name; });
    if (all.empty()) return CommandFailed(output, "pool show", "no pool " + request.name, kExitInvalidInput);
  }
  if (output.Json()) {
    for (const CPool& pool : all) output.Json(PoolJson(pool));
  } else {
    // The header and the rows use the same widths and must change together. Widths are minimums: a
    // pool name longer than 16 characters is not cut, but pushes the rest of its row to the right.
    std::string table = fmt::format("{:<16} {:<7} {:<18} {:<18} {:>10} {:>14}", "pool", "kind", "first", "last", "used", "left");
    for (const CPool& pool : all) {
      table += fmt::format("\n{:<16} {:<7} {:<18} {:<18} {:>10} {:>14}", pool.name, PoolKindName(pool.kind),
                           ShowValue(pool.kind, pool.first), ShowValue(pool.kind, pool.last), pool.used, pool.Left());
      for (const CPool::CReserved& one : pool.reserved) {
        table += fmt::format("\n  reserved for station {}: {} ({} given)", one.station, one.values, one.given);
      }
    }
    output.Always(table);
  }
  // Closes the JSON lines with a summary, so a reader can tell a complete list from one cut short.
  // The count is taken after the name filter: 1 for a named pool.
  if (output.Json()) output.Result("", {{"command", "pool show"}, {"pools", all.size()}, {"exit_code", kExitSuccess}});
  return kExitSuccess;
}

// Binds the options to the caller's request by reference, so the request must live until parsing
// is done. Both subcommands write --quiet into the same common options.
void AddPoolOptions(CLI::App& command, CPoolRequest& request, CCommonOptions& common) {
  command.add_flag("-q,--quiet", common.quiet, "print nothing but errors");
  command.add_option("--history", request.path, "the station's history, which holds its pools (default as for program)")->type_name("FILE");
  command.add_option("--history-url", request.url, "the line's history (default: FLASHGATE_HISTORY_URL)");
}

}  // namespace

// Splits the wanted text at its first '=': for mac=02:00:00:00:00:2a the '=' is at index 3, so the
// name is "mac" and ParseValue gets what starts at index 4. The kind it finds is used later to
// print the values. The name is passed to Holders as it stands, to be matched as a field or a
// pool.
int RunFind(const std::string& path, const std::string& url, const std::string& wanted, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  const std::size_t equals = wanted.find('=');
  EPoolKind kind = EPoolKind::Number;
  const auto value = equals == std::string::npos ? std::nullopt : ParseValue(wanted.substr(equals + 1), kind, error);
  if (!value) {
    // One message serves two mistakes. Without an '=' nothing was parsed and error is empty; with
    // a bad value, ParseValue's reason is added in brackets.
    return CommandFailed(output, "history",
                         fmt::format("--find {}: give a field or pool and a value, as mac=02:00:00:00:00:2a{}", wanted,
                                     error.empty() ? "" : " (" + error + ")"),
                         kExitInvalidInput);
  }
  const std::string name = wanted.substr(0, equals);
  // Only the path and the address are filled in, which is all that OpenPools reads from a request.
  CPoolRequest request;
  request.path = path;
  request.url = url;
  CPoolsOpened opened;
  int code = 0;
  std::vector<CUnitValue> holders;
  if (!OpenPools(request, false, opened, error, code) || !opened.pools->Holders(name, *value, holders, error)) {
    return CommandFailed(output, "history", error, code ? code : kExitLocalFailure);
  }
  for (const CUnitValue& holder : holders) {
    const nlohmann::json json = {{"unit", holder.unit},     {"product", holder.product}, {"pool", holder.pool},
                                 {"field", holder.field},   {"value", ShowValue(kind, holder.value)},
                                 {"count", holder.count},   {"taken_at", holder.takenAt}, {"station_id", holder.station}};
    output.Event(json);
    // A holder may have a run of values and not just one: value is the first of the run and count
    // its length. With a count of 4 the text gives the first value "and the 3 after it", so the
    // value asked for may differ from the one shown in the brackets.
    output.Line(fmt::format("{} {} is unit {}{} (pool {}, field {}, {}{}, given {})", name, ShowValue(kind, *value),
                            holder.unit, holder.product.empty() ? "" : " of " + holder.product, holder.pool, holder.field,
                            ShowValue(kind, holder.value),
                            holder.count > 1 ? fmt::format(" and the {} after it", holder.count - 1) : "", holder.takenAt));
  }
  // Finding no holder is an answer and not a failure: the exit code is still success, and a script
  // has to read "found" in the JSON to tell.
  const bool found = !holders.empty();
  if (!found) output.Line(fmt::format("No unit holds {} {}", name, ShowValue(kind, *value)));
  if (output.Json()) output.Result("", {{"command", "history"}, {"found", holders.size()}, {"exit_code", kExitSuccess}});
  return kExitSuccess;
}

void AddPoolCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  CLI::App* pool = app.add_subcommand("pool", "The pools of values (MACs, numbers) each unit gets one of, for ever");
  // Exactly one of add and show must follow; a bare "pool" is refused by the parser.
  pool->require_subcommand(1);
  // add and show each get a request of their own. The parser fills it after this function has
  // returned, and the copy of the pointer in the callback keeps it alive until then.
  auto add = std::make_shared<CPoolRequest>();
  CLI::App* addCommand = pool->add_subcommand("add", "Make a pool of values, or raise its last value (--extend)");
  addCommand->add_option("name", add->name, "the pool's name, as a unit-data description names it")->required();
  addCommand->add_option("--first", add->first, "its first value: a decimal number, or a MAC such as 02:00:00:00:00:00");
  addCommand->add_option("--last", add->last, "its last value, of the same kind")->required();
  addCommand->add_flag("--extend", add->extend, "raise the last value of the pool of this name");
  addCommand->add_flag("--json", common.json, "the result as one JSON line");
  AddPoolOptions(*addCommand, *add, common);
  addCommand->callback([add, &common, &exitCode] {
    // --first is needed only without --extend, a condition that required() on the option cannot
    // express, so it is checked once both have been parsed.
    if (!add->extend && add->first.empty()) {
      COutput output(common.Output());
      exitCode = CommandFailed(output, "pool add", "--first is needed for a new pool", kExitInvalidInput);
      return;
    }
    exitCode = RunAdd(*add, common);
  });
  auto show = std::make_shared<CPoolRequest>();
  CLI::App* showCommand = pool->add_subcommand("show", "Each pool: its range, the values given, the values left");
  showCommand->add_option("name", show->name, "only this pool");
  showCommand->add_flag("--json", common.json, "JSON lines, one a pool");
  AddPoolOptions(*showCommand, *show, common);
  showCommand->callback([show, &common, &exitCode] { exitCode = RunShow(*show, common); });
}


// Lists units that were given a value another unit holds, or two values of one pool, and says for
// each whether it still has to be programmed again. An empty address is refused at once instead of
// falling back to the station's own pools.
int RunConflicts(const std::string& url, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  const std::string address = CentralHistoryAddress(url);
  if (address.empty()) {
    return CommandFailed(output, "history",
                         "--conflicts reads the line's history (--history-url or FLASHGATE_HISTORY_URL): a station's "
                         "own pools give each value once, and hold no conflicts",
                         kExitInvalidInput);
  }
  CCentralHistory line;
  if (!CCentralHistory::CheckAddress(address, error) || !line.OpenForReading(address, error)) {
    return CommandFailed(output, "history", "the line's history: " + error, kExitLocalFailure);
  }
  // Built from line, so it is declared after it and destroyed before it.
  CLinePools pools(line);
  std::vector<CPool> all;
  std::vector<CValueConflict> conflicts;
  // The pools are read as well because a conflict carries only its pool's name, while printing its
  // value needs the pool's kind.
  if (!pools.Pools(all, error) || !pools.Conflicts(conflicts, error)) {
    return CommandFailed(output, "history", "the line's history: " + error, kExitLocalFailure);
  }
  for (const CValueConflict& conflict : conflicts) {
    const CUnitValue& given = conflict.given;
    const auto pool = std::find_if(all.begin(), all.end(), [&](const CPool& p) { return p.name == given.pool; });
    // A pool that is no longer in the list does not hide its conflict: the value is then shown as
    // a number.
    const EPoolKind kind = pool != all.end() ? pool->kind : EPoolKind::Number;
    // programmed_again_at is null, not an empty string, while the unit still waits to be
    // programmed again.
    output.Event({{"unit", given.unit}, {"product", given.product}, {"pool", given.pool}, {"field", given.field},
                  {"value", ShowValue(kind, given.value)}, {"count", given.count}, {"taken_at", given.takenAt},
                  {"station_id", given.station}, {"standing", conflict.standing}, {"found_at", conflict.foundAt},
                  {"programmed_again_at", conflict.programmedAgainAt.empty() ? nlohmann::json()
                                                                             : nlohmann::json(conflict.programmedAgainAt)}});
    const std::string next = conflict.programmedAgainAt.empty()
                                 ? "program it again"
                                 : "programmed again and verified at " + conflict.programmedAgainAt;
    output.Line(fmt::format("{}{}: {}: it was given {} {} at station {} ({}), but {}", given.unit,
                            given.product.empty() ? "" : " of " + given.product, next, given.field,
                            ShowValue(kind, given.value), given.station, given.takenAt, conflict.standing));
  }
  if (conflicts.empty()) output.Line("No unit was given a value that another unit holds, or two values of one pool");
  // An empty programmedAgainAt marks a conflict as open. Of five conflicts, three with a time,
  // "conflicts" is 5 and "to_program_again" is 2; the exit code is success either way, so a script
  // must look at the counts.
  const auto open = std::count_if(conflicts.begin(), conflicts.end(),
                                  [](const CValueConflict& c) { return c.programmedAgainAt.empty(); });
  if (output.Json()) {
    output.Result("", {{"command", "history"}, {"conflicts", conflicts.size()}, {"to_program_again", open},
                       {"exit_code", kExitSuccess}});
  }
  return kExitSuccess;
}

}  // namespace flashgate::cli
