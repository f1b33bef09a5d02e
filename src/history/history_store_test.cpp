// SPDX-License-Identifier: Apache-2.0
// Test: needs the history (SQLite)
#include "history/history_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "history/row_content_digest.h"
#include "test_support.h"

namespace flashgate {
namespace {

// Runs sql on a new file at path, as another program (or an older Flashgate) would have.
void WriteWithSqlite(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FLASHGATE_SOURCE_DIR) + "/tests/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

CHistoryRow Row(const std::string& device, const std::string& unit, const std::string& outcome) {
  CHistoryRow row;
  row.state = "ended";
  row.startedAt = "2026-12-17T03:04:05.678Z";
  row.command = "program";
  row.device = device;
  row.unit = unit;
  row.outcome = outcome;
  row.fileSha256 = "ab";
  return row;
}

// A file written by the first schema is brought forward in place: its run is kept, the new
// indexes exist, and new runs are added beside it.
TEST(HistoryStore, AnOlderFileIsMigratedForward) {
  test::CTempDir dir;
  const std::string path = (dir.Path() / "old.sqlite").string();
  WriteWithSqlite(path, Fixture("history-schema-1.sql"));
  CHistoryStore store;
  std::string error;
  ASSERT_TRUE(store.Open(path, error)) << error;
  CHistoryRow added = Row("127.0.0.12", "SN-0002", "verified");
  ASSERT_TRUE(store.Insert(added, error)) << error;
  std::vector<CHistoryRow> rows;
  ASSERT_TRUE(store.Query({}, rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].unit, "SN-0001");
  EXPECT_EQ(rows[0].file, "/srv/fw/release-7.hex");
  EXPECT_EQ(rows[0].elapsedS, 4.2);
  EXPECT_EQ(rows[1].id, 2);
  // The old run waits to be sent to a line's history like the new one, keyed by the station's
  // identity, which the file got with the step that brought the outbox.
  EXPECT_EQ(store.StationIdentity().size(), 32u);
  ASSERT_TRUE(store.QueryUnsent(0, 10, rows, error)) << error;
  EXPECT_EQ(rows.size(), 2u);
  WriteWithSqlite(path, "CREATE TABLE seen AS SELECT (SELECT user_version FROM pragma_user_version) AS version, "
                        "(SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'runs') AS indexes");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT version, indexes FROM seen", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), CHistoryStore::kSchemaVersion);
  EXPECT_EQ(sqlite3_column_int(statement, 1), 6);
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// Each row keeps the digest the line keys it by, as it was last written, worked out from what the
// row says when read back: a started row and its end each their own; a file name that is not
// UTF-8 is kept as it is and digested all the same. The answer times are the station's alone.
TEST(HistoryStore, EachRowKeepsItsContentDigest) {
  test::CTempDir dir;
  CHistoryStore store;
  std::string error;
  ASSERT_TRUE(store.Open((dir.Path() / "history.sqlite").string(), error)) << error;
  CHistoryRow row = Row("127.0.0.12", "SN-0003", "");
  row.state = "started";
  row.file = "/srv/fw/\xFEn\xE9.hex";
  row.unitData = R"({"mac":"02:00:00:00:00:2a"})";
  row.phases = R"([{"phase":"erasing","start_s":0.25,"duration_s":0.03}])";
  ASSERT_TRUE(store.Insert(row, error)) << error;
  std::vector<CHistoryRow> rows;
  ASSERT_TRUE(store.QueryUnsent(0, 10, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  const std::string started = rows[0].contentSha256;
  EXPECT_EQ(started, RowContentSha256(rows[0]));
  EXPECT_EQ(rows[0].file, row.file);
  row.state = "ended";
  row.outcome = "verified";
  row.exitCode = 0;
  row.elapsedS = 1.0 / 3.0;
  row.eraseAnswerMs = 20.5;
  ASSERT_TRUE(store.Update(row, error)) << error;
  ASSERT_TRUE(store.QueryUnsent(0, 10, rows, error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].contentSha256, RowContentSha256(rows[0]));
  EXPECT_NE(rows[0].contentSha256, started);
  EXPECT_EQ(rows[0].eraseAnswerMs, 20.5);
  CHistoryRow timedOtherwise = rows[0];
  timedOtherwise.eraseAnswerMs = 99.0;
  EXPECT_EQ(RowContentSha256(timedOtherwise), rows[0].contentSha256) << "not part of what the row says";
}

// What cannot be a history of this version is refused with its reason, and left as it is.
TEST(HistoryStore, RefusesWhatItCannotRead) {
  test::CTempDir dir;
  struct Case {
    const char* name;
    std::string contents;  // written as raw bytes; empty: made by SQL below
    const char* sql;
    std::string reason;
  };
  for (const Case& c : {Case{"corrupt", std::string(4096, 'x'), nullptr, "file is not a database"},
                        Case{"newer", {}, "CREATE TABLE runs (id INTEGER); PRAGMA user_version = 99;",
                             fmt::format("written by a newer Flashgate (schema 99; this one knows up to {})",
                                         CHistoryStore::kSchemaVersion)}}) {
    const std::string path = (dir.Path() / (std::string(c.name) + ".sqlite")).string();
    if (c.sql != nullptr) {
      WriteWithSqlite(path, c.sql);
    } else {
      std::ofstream(path, std::ios::binary) << c.contents;
    }
    CHistoryStore store;
    std::string error;
    EXPECT_FALSE(store.Open(path, error)) << c.name;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(store.IsOpen());
  }
  CHistoryStore store;
  std::string error;
  EXPECT_FALSE(store.Open("/dev/null/history.sqlite", error));
  EXPECT_NE(error.find("cannot make its folder"), std::string::npos) << error;
  EXPECT_FALSE(store.Open((dir.Path() / "absent.sqlite").string(), error, true));
  EXPECT_NE(error.find("no run history there yet"), std::string::npos) << error;
}

// Every filter applies, and together; the values are bound, never read as SQL.
TEST(HistoryStore, FiltersAndTheLatestRuns) {
  test::CTempDir dir;
  CHistoryStore store;
  std::string error;
  ASSERT_TRUE(store.Open((dir.Path() / "h.sqlite").string(), error)) << error;
  for (CHistoryRow row : {Row("127.0.0.1", "SN-1", "verified"), Row("127.0.0.1", "SN-2", "no_response"),
                          Row("127.0.0.2", "SN-3", "verified"), Row("127.0.0.2", "x' OR '1'='1", "verified")}) {
    ASSERT_TRUE(store.Insert(row, error)) << error;
  }
  struct Case {
    CHistoryFilter filter;
    std::vector<std::int64_t> ids;
  };
  const auto filter = [](std::string device, std::string unit = {}, std::string outcome = {}, std::string since = {},
                          std::string sha = {}, std::size_t limit = 0) {
    CHistoryFilter f;
    f.device = std::move(device);
    f.unit = std::move(unit);
    f.outcome = std::move(outcome);
    f.since = std::move(since);
    f.fileSha256 = std::move(sha);
    f.limit = limit;
    return f;
  };
  for (const Case& c : {Case{filter(""), {1, 2, 3, 4}},
                        Case{filter("127.0.0.1"), {1, 2}},
                        Case{filter("", "SN-3"), {3}},
                        Case{filter("", "", "verified"), {1, 3, 4}},
                        Case{filter("127.0.0.1", "", "verified"), {1}},
                        Case{filter("", "x' OR '1'='1"), {4}},
                        Case{filter("", "", "", "2026-12-18"), {}},
                        Case{filter("", "", "", "2026-12-17T03:04"), {1, 2, 3, 4}},
                        Case{filter("", "", "", "", "cd"), {}},
                        Case{filter("", "", "", "", "", 2), {3, 4}}}) {
    std::vector<CHistoryRow> rows;
    ASSERT_TRUE(store.Query(c.filter, rows, error)) << error;
    std::vector<std::int64_t> ids;
    for (const CHistoryRow& row : rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << c.filter.device << "|" << c.filter.unit << "|" << c.filter.outcome << "|" << c.filter.since;
  }
  // The window's filters: a part of a unit in any case, its own % and _ as themselves; any of
  // several outcomes.
  for (CHistoryRow row : {Row("127.0.0.3", "SN-L1080", "verified"), Row("127.0.0.3", "100%_A", "interrupted")}) {
    ASSERT_TRUE(store.Insert(row, error)) << error;
  }
  const auto part = [](std::string unitPart, std::vector<std::string> outcomes = {}) {
    CHistoryFilter f;
    f.unitPart = std::move(unitPart);
    f.outcomes = std::move(outcomes);
    return f;
  };
  for (const Case& c : {Case{part("sn-l108"), {5}}, Case{part("sn-"), {1, 2, 3, 5}}, Case{part("0%_"), {6}},
                        Case{part("%"), {6}}, Case{part("_"), {6}}, Case{part("N_1"), {}},
                        Case{part("", {"no_response", "interrupted"}), {2, 6}}, Case{part("SN", {"verified"}), {1, 3, 5}}}) {
    std::vector<CHistoryRow> rows;
    ASSERT_TRUE(store.Query(c.filter, rows, error)) << error;
    std::vector<std::int64_t> ids;
    for (const CHistoryRow& row : rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << c.filter.unitPart << " " << c.filter.outcomes.size();
  }
  // A station by its name, or by its host where it has none: two stations on one host are two.
  for (const auto& [host, station] : {std::pair("bench", "line-1-a"), std::pair("bench", "line-1-b"), std::pair("bench", "")}) {
    CHistoryRow row = Row("127.0.0.4", "SN-9", "verified");
    row.host = host;
    row.station = station;
    ASSERT_TRUE(store.Insert(row, error)) << error;
  }
  const auto at = [](std::string station) {
    CHistoryFilter f;
    f.station = std::move(station);
    return f;
  };
  for (const Case& c : {Case{at("line-1-a"), {7}}, Case{at("line-1-b"), {8}}, Case{at("bench"), {9}}, Case{at("line"), {}}}) {
    std::vector<CHistoryRow> rows;
    ASSERT_TRUE(store.Query(c.filter, rows, error)) << error;
    std::vector<std::int64_t> ids;
    for (const CHistoryRow& row : rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << c.filter.station;
    if (!rows.empty()) {
      EXPECT_EQ(StationShown(rows.front()), c.filter.station);
    }
  }
  CHistoryRow missing = Row("127.0.0.9", "", "verified");
  missing.id = 99;
  EXPECT_FALSE(store.Update(missing, error)) << "no row 99 to complete";
}

// A history shared on a station: made in the group's set-group-ID folder it is the group's, log
// and index too, so every operator may write it; an account that may only read can read it, the
// log kept for it, and nothing is written by reading.
TEST(HistoryStore, SharedByAGroupAndReadByAnAccountThatMayOnlyRead) {
  namespace fs = std::filesystem;
  test::CTempDir dir;
  const fs::path folder = dir.Path() / "station";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec |
                              fs::perms::set_gid);
  fs::permissions(dir.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const std::string path = (folder / "history.sqlite").string();
  std::string error;
  {
    CHistoryStore store;
    ASSERT_TRUE(store.Open(path, error)) << error;
    CHistoryRow row = Row("127.0.0.1", "SN-1", "verified");
    ASSERT_TRUE(store.Insert(row, error)) << error;
  }
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    ASSERT_TRUE(fs::exists(path + suffix)) << suffix << ": kept when the last writer closed";
    EXPECT_NE(fs::status(path + suffix).permissions() & fs::perms::group_write, fs::perms::none) << suffix;
  }
  const auto modified = fs::last_write_time(path + "-wal");
  // As root the reader is another account (nobody); otherwise the files are made read-only.
  const bool root = ::geteuid() == 0;
  if (!root) {
    for (const std::string suffix : {"", "-wal", "-shm"}) fs::permissions(path + suffix, fs::perms::owner_read);
  }
  const pid_t reader = ::fork();
  if (reader == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    CHistoryStore store;
    std::string readError;
    std::vector<CHistoryRow> rows;
    const bool read = store.OpenForReading(path, readError) && store.Query({}, rows, readError) && rows.size() == 1 &&
                      rows[0].unit == "SN-1";
    if (!read) std::fprintf(stderr, "the reader: %s\n", readError.c_str());
    ::_exit(read ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an account that may only read could not read it";
  EXPECT_EQ(fs::last_write_time(path + "-wal"), modified) << "reading wrote";
}

// Each unit's last run (each address's where no unit was given), as the summary shows it, picked
// by the database: the same rows as picking them one by one, in the same order, with a filter.
TEST(HistoryStore, TheLastRunOfEachUnitIsPickedByTheDatabase) {
  test::CTempDir dir;
  CHistoryStore store;
  std::string error;
  ASSERT_TRUE(store.Open((dir.Path() / "h.sqlite").string(), error)) << error;
  std::vector<CHistoryRow> written;
  for (int i = 0; i < 80; ++i) {
    CHistoryRow row = Row("127.0.0." + std::to_string(1 + i % 5), i % 3 == 0 ? "" : "SN-" + std::to_string(i % 7),
                          i % 4 == 0 ? "no_response" : "verified");
    if (i % 11 == 0) row.fileSha256.clear();  // a reset: says nothing of the firmware
    ASSERT_TRUE(store.Insert(row, error)) << error;
    written.push_back(row);
  }
  for (const std::string outcome : {"", "verified"}) {
    std::map<std::string, std::int64_t> last;
    for (const CHistoryRow& row : written) {
      if (row.fileSha256.empty() || (!outcome.empty() && row.outcome != outcome)) continue;
      last[row.unit.empty() ? "address " + row.device : "unit " + row.unit] = row.id;
    }
    std::vector<std::int64_t> expected;
    for (const auto& [key, id] : last) expected.push_back(id);
    CHistoryFilter filter;
    filter.outcome = outcome;
    std::vector<CHistoryRow> rows;
    ASSERT_TRUE(store.QueryLastOfEach(filter, rows, error)) << error;
    std::vector<std::int64_t> ids;
    for (const CHistoryRow& row : rows) ids.push_back(row.id);
    EXPECT_EQ(ids, expected) << outcome;
  }
}

}  // namespace
}  // namespace flashgate
