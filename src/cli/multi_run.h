// SPDX-License-Identifier: Apache-2.0
// Many devices in one run: each has its own sequence, engine and socket, and all are driven
// from one loop on this thread through one shared queue. At most `jobs` run at once (0: all);
// the others wait their turn. The file is loaded once and shared read-only. A failing device
// never stops the others; Ctrl-C stops them all and says where each was left.
#pragma once

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/device_targets.h"
#include "image/hex_image_file.h"
#include "sequence/program_sequence.h"
#include "sequence/sequence_timing.h"

namespace flashgate::cli {

// Exit status of many outcomes: the worst, in this order: local failure (4), invalid input (3),
// verification failed (1), no response (2), partly verified (5); 0 only when every device
// succeeded.
int WorstExitCode(const std::vector<int>& codes);

// command: "program" or "verify" (file set; mode says what Program does) or "reset" (file
// null). Returns the exit status.
int RunMany(const std::string& command, const std::vector<CTarget>& targets, const CHexImageFile* file,
            const CCommonOptions& common, const CSequenceTiming& timing, EProgramMode mode, bool verifyBlocks);

}  // namespace flashgate::cli
