// SPDX-License-Identifier: Apache-2.0
// Completion read off the same tables as --help: `flashgate __complete WORD...` prints, one a
// line, what may follow the words typed so far (the subcommands and options of the command they
// name, or the values of the option last typed), so a new option or subcommand completes with
// no second list to keep. The bash completion calls it; "__files__" asks it for file names.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace flashgate::cli {

inline constexpr const char* kCompleteCommand = "__complete";
inline constexpr const char* kCompleteFiles = "__files__";

// words: what was typed after "flashgate", the word being completed left out.
std::vector<std::string> CompletionWords(const CLI::App& app, const std::vector<std::string>& words);

}  // namespace flashgate::cli
