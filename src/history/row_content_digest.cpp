// SPDX-License-Identifier: Apache-2.0
#include "history/row_content_digest.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "checksum/sha256.h"
#include "history/history_csv.h"

namespace flashgate {

std::string RowContentSha256(const CHistoryRow& row) {
  nlohmann::json content = nlohmann::json::object();
  for (const auto& [name, value] : HistoryFields(row)) {
    const std::string_view field(name);
    // A field a row does not have is left out, so a field added in a later version never
    // changes the digest of a row an earlier one wrote.
    if (field != "id" && field != "station_id" && field != "key_reused" && !value.is_null()) content[name] = value;
  }
  // Bytes that are not UTF-8 (a file name from a system that is not) stand as U+FFFD, as in
  // the JSON output; text that is UTF-8 gives the digest it always gave.
  return Sha256Hex(content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace flashgate
