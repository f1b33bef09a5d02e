// SPDX-License-Identifier: Apache-2.0
// Test: needs the line's history (PostgreSQL)
#include "history/central_history.h"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "postgres_server.h"

namespace flashgate {
namespace {

CHistoryRow Row(const std::string& station, std::int64_t id, const std::string& unit, const std::string& outcome,
                const std::string& startedAt = "2026-12-17T03:04:05.678Z") {
  CHistoryRow row;
  row.id = id;
  row.stationId = station;
  row.state = "ended";
  row.startedAt = startedAt;
  row.host = "station-" + station;
  row.command = "program";
  row.device = "127.0.0.5";
  row.unit = unit;
  row.outcome = outcome;
  row.exitCode = outcome == "verified" ? 0 : 1;
  row.fileSha256 = "ab";
  row.pid = 42;
  return row;
}

TEST(CentralHistory, AnAddressWithAPasswordIsRefusedWithoutRepeatingIt) {
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"postgresql://flash@mes.line.example/flashgate", true},
      {"service=line", true},
      {"host=/tmp dbname=flashgate sslmode=verify-full", true},
      {"postgresql://flash:s3cretpw@mes.line.example/flashgate", false},
      {"host=mes dbname=flashgate password=s3cretpw", false},
      {"postgresql://mes/flashgate?password=s3cretpw", false},
      {"postgresql://flash:s3cretpw@mes:notaport/flashgate", false},
      {"host=mes password='s3cretpw", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CCentralHistory::CheckAddress(c.address, error), c.accepted) << c.address << ": " << error;
    EXPECT_EQ(error.find("s3cretpw"), std::string::npos) << error;
    EXPECT_TRUE(c.accepted || !error.empty()) << c.address;
  }
  std::string error;
  CCentralHistory::CheckAddress("postgresql://flash:s3cretpw@mes/flashgate", error);
  EXPECT_NE(error.find("~/.pgpass"), std::string::npos) << error;
}

// Stations that start at once all get in, and the schema is made once.
TEST(CentralHistory, ManyStationsStartingAtOnceMigrateOnce) {
  START_POSTGRES(server);
  std::vector<std::thread> stations;
  std::atomic<int> opened{0};
  for (int i = 0; i < 6; ++i) {
    stations.emplace_back([&] {
      CCentralHistory central;
      std::string error;
      if (central.OpenForWriting(server.Address(), error)) {
        ++opened;
      } else {
        ADD_FAILURE() << error;
      }
    });
  }
  for (std::thread& station : stations) station.join();
  EXPECT_EQ(opened.load(), 6);
  EXPECT_EQ(server.Sql("SELECT version FROM flashgate_schema"), std::vector<std::string>{std::to_string(CCentralHistory::kSchemaVersion)});
}

TEST(CentralHistory, ANewerSchemaIsRefusedUntouched) {
  START_POSTGRES(server);
  server.Sql("CREATE TABLE flashgate_schema (version INTEGER NOT NULL); INSERT INTO flashgate_schema VALUES (9)");
  for (const bool writing : {true, false}) {
    CCentralHistory central;
    std::string error;
    EXPECT_FALSE(writing ? central.OpenForWriting(server.Address(), error) : central.OpenForReading(server.Address(), error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
  }
  EXPECT_EQ(server.Sql("SELECT version FROM flashgate_schema"), std::vector<std::string>{"9"});
  EXPECT_EQ(server.Sql("SELECT to_regclass('runs') IS NULL"), std::vector<std::string>{"t"});
}

// What the summary's table shows of each row, and what tells a run that never ended.
std::vector<std::string> SummaryTableFields(const std::vector<CHistoryRow>& rows) {
  std::vector<std::string> seen;
  for (const CHistoryRow& row : rows) {
    seen.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", row.unit, row.device, row.outcome, row.crc,
                               row.firmwareVersion, row.fileSha256, row.startedAt, row.station, row.host, row.file,
                               row.state, row.pid, row.exitCode.value_or(-1), row.reason, row.stationId));
  }
  return seen;
}

// A line's history of the first schema is brought forward by the first station that writes: its
// rows are kept, and a release's columns are there for the new ones. A reader waits for that.
TEST(CentralHistory, AnOlderSchemaIsBroughtForwardByAStationThatWrites) {
  START_POSTGRES(server);
  std::ifstream in(std::string(FLASHGATE_SOURCE_DIR) + "/tests/fixtures/central-schema-1.sql");
  std::stringstream fixture;
  fixture << in.rdbuf();
  std::string error;
  server.Sql(fixture.str(), &error);
  ASSERT_EQ(error, "");
  CCentralHistory reader;
  EXPECT_FALSE(reader.OpenForReading(server.Address(), error));
  EXPECT_NE(error.find("older"), std::string::npos) << error;
  CCentralHistory writer;
  ASSERT_TRUE(writer.OpenForWriting(server.Address(), error)) << error;
  CHistoryRow row = Row("new-station", 1, "SN-NEW", "verified");
  row.product = "KT84LINK";
  row.firmwareVersion = "7.2.1";
  ASSERT_TRUE(writer.Send({row}, error)) << error;
  ASSERT_TRUE(reader.OpenForReading(server.Address(), error)) << error;
  std::vector<CHistoryRow> rows;
  ASSERT_TRUE(reader.Query(CHistoryFilter{}, rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].unit + rows[0].firmwareVersion, "SN-OLD");
  EXPECT_EQ(rows[1].unit + rows[1].firmwareVersion, "SN-NEW7.2.1");
  // The old station's run is its unit's latest, with the fields the summary's table shows.
  std::vector<CHistoryRow> all;
  std::vector<CHistoryRow> shown;
  ASSERT_TRUE(reader.QueryLastOfEach({}, all, error)) << error;
  ASSERT_TRUE(reader.QueryLastOfEach({}, shown, error, ERowFields::SummaryTable)) << error;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(SummaryTableFields(shown), SummaryTableFields(all));
}

// Sent again, a row is stored once; a station's row id seen again with other content (a cloned
// station) is a second row, flagged; a run that ended after its started row went replaces it.
TEST(CentralHistory, RowsAreKeyedByStationAndLocalId) {
  START_POSTGRES(server);
  CCentralHistory central;
  std::string error;
  ASSERT_TRUE(central.OpenForWriting(server.Address(), error)) << error;
  const std::vector<CHistoryRow> first = {Row("a", 1, "SN-1", "verified"), Row("a", 2, "SN-2", "verified")};
  ASSERT_TRUE(central.Send(first, error)) << error;
  ASSERT_TRUE(central.Send(first, error)) << error;
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs"), std::vector<std::string>{"2"});

  ASSERT_TRUE(central.Send({Row("a", 1, "SN-9", "verification_failed")}, error)) << error;
  EXPECT_EQ(server.Sql("SELECT unit || ':' || key_reused FROM runs WHERE local_id = 1 ORDER BY id"),
            (std::vector<std::string>{"SN-1:false", "SN-9:true"}));

  CHistoryRow started = Row("b", 7, "SN-3", "");
  started.state = "started";
  started.exitCode.reset();
  ASSERT_TRUE(central.Send({started}, error)) << error;
  ASSERT_TRUE(central.Send({Row("b", 7, "SN-3", "verified")}, error)) << error;
  EXPECT_EQ(server.Sql("SELECT state || ':' || outcome || ':' || key_reused FROM runs WHERE station_id = 'b'"),
            std::vector<std::string>{"ended:verified:false"});
}

// A batch is stored as if its rows came one by one, in order: the same rows sent in one batch
// for one station and one row at a time for another leave the same rows, each with the same
// key_reused: a run's started and ended rows either way round, a started row alone, two
// contents under one row id, a row sent twice, and a row that came between a run's start and
// its end.
TEST(CentralHistory, ABatchKeepsEveryRuleOfRowsSentOneByOne) {
  START_POSTGRES(server);
  CCentralHistory central;
  std::string error;
  ASSERT_TRUE(central.OpenForWriting(server.Address(), error)) << error;
  const auto started = [](const std::string& station, std::int64_t id, const std::string& unit) {
    CHistoryRow row = Row(station, id, unit, "");
    row.state = "started";
    row.exitCode.reset();
    return row;
  };
  const auto rows = [&](const std::string& station) {
    return std::vector<CHistoryRow>{
        started(station, 1, "SN-1"),      Row(station, 1, "SN-1", "verified"),
        Row(station, 2, "SN-2", "verified"), started(station, 2, "SN-2"),
        started(station, 3, "SN-3"),
        Row(station, 4, "SN-4", "verified"), Row(station, 4, "SN-44", "no_response"),
        Row(station, 5, "SN-5", "verified"), Row(station, 5, "SN-5", "verified"),
        started(station, 6, "SN-6"),
        Row(station, 6, "SN-66", "verified", "2026-12-17T04:00:00.000Z"), Row(station, 6, "SN-6", "verified"),
    };
  };
  ASSERT_TRUE(central.Send(rows("batch"), error)) << error;
  for (const CHistoryRow& row : rows("single")) ASSERT_TRUE(central.Send({row}, error)) << error;
  const auto stored = [&](const std::string& station) {
    return server.Sql("SELECT local_id || ':' || unit || ':' || state || ':' || key_reused FROM runs WHERE station_id = '" +
                      station + "' ORDER BY local_id, unit, state");
  };
  EXPECT_EQ(stored("batch"), stored("single"));
  EXPECT_EQ(stored("batch"), (std::vector<std::string>{"1:SN-1:ended:false", "2:SN-2:ended:false", "3:SN-3:started:false",
                                                      "4:SN-4:ended:false", "4:SN-44:ended:true", "5:SN-5:ended:false",
                                                      "6:SN-6:ended:true", "6:SN-66:ended:true"}));
  // Sent again whole: nothing more.
  ASSERT_TRUE(central.Send(rows("batch"), error)) << error;
  EXPECT_EQ(stored("batch"), stored("single"));
}

// A run's started row that reaches the line after its own end (a sync that read it while the
// run was under way) is dropped: in that order, and when the two are sent at the same moment by
// two connections, each of which cannot see the other's row before it commits (runs of every
// stream of the station's). The line keeps one row per run, ended.
TEST(CentralHistory, AStartedRowThatComesAfterItsEndIsDropped) {
  START_POSTGRES(server);
  CCentralHistory sync;
  CCentralHistory run;
  std::string error;
  ASSERT_TRUE(sync.OpenForWriting(server.Address(), error)) << error;
  ASSERT_TRUE(run.OpenForWriting(server.Address(), error)) << error;
  const auto started = [](std::int64_t id) {
    CHistoryRow row = Row("s", id, "SN-" + std::to_string(id), "");
    row.state = "started";
    row.exitCode.reset();
    return row;
  };
  ASSERT_TRUE(run.Send({Row("s", 0, "SN-0", "verified")}, error)) << error;
  ASSERT_TRUE(sync.Send({started(0)}, error)) << error;
  EXPECT_EQ(server.Sql("SELECT state || ':' || key_reused FROM runs"), std::vector<std::string>{"ended:false"});

  constexpr int kRounds = 150;
  std::barrier both(2);
  std::thread syncing([&] {
    std::string why;
    for (int id = 1; id <= kRounds; ++id) {
      both.arrive_and_wait();
      EXPECT_TRUE(sync.Send({started(id * 997)}, why)) << why;
    }
  });
  for (int id = 1; id <= kRounds; ++id) {
    both.arrive_and_wait();
    EXPECT_TRUE(run.Send({Row("s", id * 997, "SN-" + std::to_string(id * 997), "verified")}, error)) << error;
  }
  syncing.join();
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs"), std::vector<std::string>{std::to_string(kRounds + 1)});
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs WHERE state <> 'ended' OR key_reused"), std::vector<std::string>{"0"});
}

TEST(CentralHistory, FiltersAndEachUnitsLastRunCoverEveryStation) {
  START_POSTGRES(server);
  CCentralHistory writer;
  std::string error;
  ASSERT_TRUE(writer.OpenForWriting(server.Address(), error)) << error;
  std::vector<CHistoryRow> rows = {Row("a", 1, "SN-1", "verification_failed", "2026-12-17T08:00:00.000Z"),
                                   Row("b", 1, "SN-1", "verified", "2026-12-17T09:00:00.000Z"),
                                   Row("a", 2, "", "verified", "2026-12-17T09:30:00.000Z"),
                                   Row("b", 2, "", "no_response", "2026-12-17T09:40:00.000Z")};
  // Station b has a name; a, on its host alone, none (kept as none, not as an empty name).
  rows[1].station = rows[3].station = "line-b";
  ASSERT_TRUE(writer.Send(rows, error)) << error;
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs WHERE station IS NULL"), std::vector<std::string>{"2"});

  CCentralHistory reader;
  ASSERT_TRUE(reader.OpenForReading(server.Uri(), error)) << error;
  std::vector<CHistoryRow> found;
  CHistoryFilter filter;
  filter.unitPart = "sn-";
  ASSERT_TRUE(reader.Query(filter, found, error)) << error;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].stationId, "a");  // oldest first
  EXPECT_EQ(found[1].stationId, "b");

  ASSERT_TRUE(reader.QueryLastOfEach(CHistoryFilter{}, found, error)) << error;
  // The unit's last run is the later one, at whichever station; one address at two stations is
  // two units.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].stationId + found[0].outcome, "averified");
  EXPECT_EQ(found[1].stationId + found[1].outcome, "bno_response");
  EXPECT_EQ(found[2].unit + found[2].stationId + found[2].outcome, "SN-1bverified");

  // A station by its name, or by its host where it has none.
  for (const auto& [station, expected] : {std::pair("line-b", "b b "), std::pair("station-a", "a a "),
                                          std::pair("station-b", "")}) {
    CHistoryFilter byStation;
    byStation.station = station;
    ASSERT_TRUE(reader.Query(byStation, found, error)) << error;
    std::string ids;
    for (const CHistoryRow& row : found) ids += row.stationId + " ";
    EXPECT_EQ(ids, expected) << station;
  }
}

// The table of each unit's latest run gives the answer the scan of every run gives, however the
// rows came: in batches and one by one, from two stations at once, sent twice, a run's started
// row replaced by its end (the latest run of its unit, then not), rows of addresses without a
// unit at two stations, and resets (no file) that are no unit's latest.
TEST(CentralHistory, TheLatestRunsTableGivesTheAnswerOfEveryRun) {
  START_POSTGRES(server);
  std::string error;
  std::vector<std::vector<CHistoryRow>> stations(2);
  for (int i = 0; i < 120; ++i) {
    const std::string station = i % 2 == 0 ? "a" : "b";
    const std::string unit = i % 7 == 0 ? "" : fmt::format("SN-{}", i % 23);
    const std::string outcome = i % 5 == 0 ? "no_response" : "verified";
    CHistoryRow row = Row(station, i / 2 + 1, unit, outcome, fmt::format("2026-12-17T{:02}:{:02}:00.000Z", 8 + i / 60, i % 60));
    if (i % 11 == 0) {
      row.fileSha256.clear();
      row.command = "reset";
    }
    if (i % 9 == 0) {  // the run's started row first, then its end
      CHistoryRow started = row;
      started.state = "started";
      started.outcome.clear();
      started.exitCode.reset();
      stations[i % 2].push_back(started);
    }
    stations[i % 2].push_back(row);
  }
  std::vector<std::thread> senders;
  for (const auto& rows : stations) {
    senders.emplace_back([&server, &rows] {
      CCentralHistory writer;
      std::string why;
      ASSERT_TRUE(writer.OpenForWriting(server.Address(), why)) << why;
      // Half one by one, half in batches of 7, and the last batch twice.
      for (std::size_t at = 0; at < rows.size() / 2; ++at) ASSERT_TRUE(writer.Send({rows[at]}, why)) << why;
      for (std::size_t at = rows.size() / 2; at < rows.size(); at += 7) {
        const std::vector<CHistoryRow> batch(rows.begin() + at, rows.begin() + std::min(rows.size(), at + 7));
        ASSERT_TRUE(writer.Send(batch, why)) << why;
        if (at + 7 >= rows.size()) {
          ASSERT_TRUE(writer.Send(batch, why)) << why;
        }
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  CCentralHistory reader;
  ASSERT_TRUE(reader.OpenForReading(server.Address(), error)) << error;
  const auto described = [](const std::vector<CHistoryRow>& rows) {
    std::vector<std::string> seen;
    for (const CHistoryRow& row : rows) seen.push_back(fmt::format("{}/{} {} {} {} {}", row.stationId, row.id, row.unit, row.state, row.outcome, row.startedAt));
    return seen;
  };
  for (const std::string since : {"", "2026-12-17T08:30", "2026-12-17T09:59", "2027"}) {
    CHistoryFilter filter;
    filter.since = since;
    std::vector<CHistoryRow> fromTable;
    std::vector<CHistoryRow> fromScan;
    ASSERT_TRUE(reader.QueryLastOfEach(filter, fromTable, error)) << error;
    ASSERT_TRUE(reader.QueryLastOfEachScanning(filter, fromScan, error)) << error;
    EXPECT_EQ(described(fromTable), described(fromScan)) << "since " << since;
    // The summary's table reads only what it shows, kept beside each unit's latest run by the
    // same triggers, and each of those as every field of the run says.
    std::vector<CHistoryRow> shown;
    ASSERT_TRUE(reader.QueryLastOfEach(filter, shown, error, ERowFields::SummaryTable)) << error;
    EXPECT_EQ(SummaryTableFields(shown), SummaryTableFields(fromTable)) << "since " << since;
    if (since.empty()) {
      EXPECT_EQ(fromTable.size(), 23u + 2u);  // 23 serials, one address at each station
    }
  }
}

// Stations that all come back at once (after the server's maintenance) each send a full batch
// at the same time: the server's lock table, a few thousand entries, holds what they lock.
TEST(CentralHistory, ManyStationsSendingFullBatchesAtOnceAllGetThrough) {
  START_POSTGRES(server);
  std::string error;
  {
    CCentralHistory schema;
    ASSERT_TRUE(schema.OpenForWriting(server.Address(), error)) << error;
  }
  constexpr int kStations = 6;
  std::vector<std::thread> stations;
  std::vector<std::string> errors(kStations);
  for (int s = 0; s < kStations; ++s) {
    stations.emplace_back([&, s] {
      std::vector<CHistoryRow> batch;
      for (int i = 1; i <= 2000; ++i) batch.push_back(Row(fmt::format("s{}", s), i, fmt::format("SN-{}-{}", s, i), "verified"));
      CCentralHistory writer;
      if (!writer.OpenForWriting(server.Address(), errors[s]) || !writer.Send(batch, errors[s])) return;
      errors[s].clear();
    });
  }
  for (std::thread& station : stations) station.join();
  for (const std::string& each : errors) EXPECT_EQ(each, "");
  EXPECT_EQ(server.Sql("SELECT count(*) FROM runs"), std::vector<std::string>{std::to_string(kStations * 2000)});
}

TEST(CentralHistory, AServerThatIsNotThereIsToldWithinTheBound) {
  START_POSTGRES(server);
  server.Stop();
  CCentralHistory central;
  std::string error;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(central.OpenForWriting(server.Address(), error));
  EXPECT_LT(std::chrono::steady_clock::now() - began, kCentralConnectBound * 3);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace flashgate
