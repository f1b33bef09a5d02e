// SPDX-License-Identifier: Apache-2.0
// A history row's fields by name, and the history as CSV: flashgate history --csv and the
// window's export write the same columns, so a spreadsheet or an MES import reads either.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history_row.h"

namespace flashgate {

// The fields of a row, in column order, by the names of the JSON result object where they mean
// the same.
std::vector<std::pair<const char*, nlohmann::json>> HistoryFields(const CHistoryRow& row);
// A header line, then a line for each row; RFC 4180 quoting and CRLF line ends.
std::string HistoryCsv(const std::vector<CHistoryRow>& rows);

}  // namespace flashgate
