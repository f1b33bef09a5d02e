// SPDX-License-Identifier: Apache-2.0
// The flashgate subcommands: program, verify, reset and info (device_commands.cpp), inspect
// (cmd_inspect.cpp), history (cmd_history.cpp), release (cmd_release.cpp) and pool (cmd_pool.cpp). Each registers itself on the parent and, when
// chosen, runs and leaves its exit status in exitCode.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/common_options.h"

namespace flashgate::cli {

void AddProgramCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddVerifyCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddResetCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddInfoCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddInspectCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddHistoryCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddReleaseCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
void AddPoolCommand(CLI::App& app, CCommonOptions& common, int& exitCode);
// history --find NAME=VALUE: the unit that holds a value of a pool (or of a field) (cmd_pool.cpp).
int RunFind(const std::string& path, const std::string& url, const std::string& wanted, const CCommonOptions& common);
// history --conflicts: the units a station gave, from its reservations, values the line's rules
// refused, each to be programmed again (cmd_pool.cpp).
int RunConflicts(const std::string& url, const CCommonOptions& common);

}  // namespace flashgate::cli
