// SPDX-License-Identifier: Apache-2.0
#include "cli/completion.h"

#include <algorithm>
#include <cstdlib>

#include "station/run_history.h"

namespace flashgate::cli {
namespace {

// Works out what may follow a partly typed command line by walking CLI11's own tables of
// subcommands and options. CompletionWords first goes down to the deepest subcommand the words
// name, then either offers the values of the option typed last or lists that command's subcommands
// and options. The filter that accepts everything matters in both listings: without one, CLI11
// returns only the subcommands that were parsed.
const CLI::App* Subcommand(const CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

// The option named by a word, on the command.
const CLI::Option* OptionNamed(const CLI::App& app, const std::string& word) {
  for (const CLI::Option* option : app.get_options()) {
    // Positionals are left out because check_name also matches their bare name, so a typed word
    // FILE would pass for an option.
    if (!option->get_positional() && option->check_name(word)) return option;
  }
  return nullptr;
}

bool TakesFile(const CLI::Option& option) {
  // The positional FILE is registered without a type name, so it is known by its own name instead.
  return option.get_type_name() == "FILE" || (option.get_positional() && option.get_name() == "FILE");
}

// The values an option takes, where they are known.
std::vector<std::string> ValuesOf(const CLI::Option& option) {
  if (TakesFile(option)) return {kCompleteFiles};
  if (option.check_name("--outcome")) return HistoryOutcomeNames();
  if (option.check_name("--device")) {
    const char* device = std::getenv("FLASHGATE_DEVICE");
    return device != nullptr && *device != '\0' ? std::vector<std::string>{device} : std::vector<std::string>{};
  }
  // Empty means no suggestions, not a fall back to option names.
  return {};
}

void AddNames(const CLI::App& app, std::vector<std::string>& names) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    // CLI11 stores names without dashes; "-q,--quiet" comes back as --quiet and -q.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
}

}  // namespace

std::vector<std::string> CompletionWords(const CLI::App& app, const std::vector<std::string>& words) {
  const CLI::App* command = &app;
  for (const std::string& word : words) {
    // Words that name no subcommand, such as options and their values, leave the command as it is.
    if (const CLI::App* sub = Subcommand(*command, word)) command = sub;
  }
  // The value of the option just typed.
  if (!words.empty()) {
    const CLI::Option* last = OptionNamed(*command, words.back());
    // A flag expects no value, so after --json the names below are offered; after --device its
    // values are.
    if (last != nullptr && last->get_expected_min() > 0) return ValuesOf(*last);
  }
  std::vector<std::string> names;
  for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  // Its own options, as its --help lists them.
  AddNames(*command, names);
  for (const CLI::Option* option : command->get_options()) {
    if (option->get_positional() && TakesFile(*option)) names.push_back(kCompleteFiles);
  }
  std::sort(names.begin(), names.end());
  // unique drops only neighbours, hence the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace flashgate::cli
