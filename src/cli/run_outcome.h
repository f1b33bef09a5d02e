// How a device run ended, in the words every flashgate command prints: the outcome's name for
// JSON, the result line, and the reason for stderr.
#pragma once

#include <cstdint>
#include <string>

#include "sequence/program_sequence.h"

namespace flashgate::cli {

const char* OutcomeName(ERunOutcome outcome);
std::string ResultText(ERunOutcome outcome, std::uint16_t crc);
// Empty for an outcome that needs no reason.
std::string FailureReason(ERunOutcome outcome, const std::string& device, const CProgramSequence& sequence,
                          std::uint16_t crc);

}  // namespace flashgate::cli
