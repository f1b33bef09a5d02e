// SPDX-License-Identifier: Apache-2.0
// How a device run ended, in the words every flashgate command prints: the outcome's name for
// JSON, the result line, and the reason for stderr.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sequence/program_sequence.h"

namespace flashgate::cli {

const char* OutcomeName(ERunOutcome outcome);
// The result line of program and reset; verify says what the device holds (VerifyResultText).
std::string ResultText(ERunOutcome outcome, const CVerifyReport& report);
std::string VerifyResultText(ERunOutcome outcome, const CVerifyReport& report);
// Empty for an outcome that needs no reason.
std::string FailureReason(ERunOutcome outcome, const std::string& device, const CProgramSequence& sequence);
// What the device checked, and what it could not, for a JSON result.
void AddVerifyFields(const CVerifyReport& report, nlohmann::json& result);

}  // namespace flashgate::cli
