// SPDX-License-Identifier: Apache-2.0
// What identifies a row's contents wherever it is kept: the SHA-256 of what it says (all but its
// ids), so a row sent to the line's history again is known there as itself. The station keeps it
// with each row it writes, as the line keys it, so that a sync of a long backlog reads it rather
// than working it out again for each row.
#pragma once

#include <string>

#include "history/history_row.h"

namespace flashgate {

std::string RowContentSha256(const CHistoryRow& row);

// The row's digest as the station kept it, else worked out now (a row an older Flashgate wrote).
inline std::string ContentSha256Of(const CHistoryRow& row) {
  return row.contentSha256.empty() ? RowContentSha256(row) : row.contentSha256;
}

}  // namespace flashgate
