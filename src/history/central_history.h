// SPDX-License-Identifier: Apache-2.0
// The line's history in PostgreSQL, through libpq: the rows of every station, each keyed by its
// station's identity and its id in that station's own history, with the same columns as there.
// A row sent twice is stored once; a key seen again with other content (a station cloned from
// another's disk image) is kept as a second row and flagged. The schema has a version and
// forward steps, taken under an advisory lock so that many stations starting at once migrate
// once; a newer schema is refused untouched. Every wait is bounded: the connection (host lookup
// included) and each statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_row.h"
#include "history/row_content_digest.h"

namespace flashgate {

// False in a build without libpq (the Windows build): every Connect fails with kNoCentralText.
inline constexpr bool kCentralHistoryBuilt = FLASHGATE_HAS_CENTRAL_HISTORY;
inline constexpr const char* kNoCentralText =
    "this build cannot reach a line's history: it was made without libpq (the Windows build)";

// The bounds of a connection when the address sets none of its own (connect_timeout): the
// server's answer and the host lookup, and then each statement.
inline constexpr std::chrono::seconds kCentralConnectBound{5};
inline constexpr std::chrono::seconds kCentralStatementBound{15};

class CCentralConnection;

// What of each row a query reads: all of it, or what the summary's table shows and what tells a
// run that never ended (the rest left empty), which a line's 200,000 units read in half the time.
enum class ERowFields { All, SummaryTable };

class CCentralHistory {
 public:
  static constexpr int kSchemaVersion = 8;

  CCentralHistory();
  ~CCentralHistory();
  CCentralHistory(const CCentralHistory&) = delete;
  CCentralHistory& operator=(const CCentralHistory&) = delete;

  // An address libpq reads (a URI or a key=value string, "service=line" among them) that carries
  // no password. False with why otherwise; the text never repeats what the address holds.
  static bool CheckAddress(const std::string& address, std::string& error);

  // Connects within the bounds, for writing: the schema is made or brought forward (under the
  // lock) where it is older.
  bool OpenForWriting(const std::string& address, std::string& error);
  // Another connection for writing to the same server, for a long backlog's further streams
  // (see StreamLockKey): opened only where the server has room to spare, a quarter of its
  // connections free, so that a line of stations after the server's maintenance never takes the
  // last ones from a station's first. False with why where not.
  bool OpenAnotherWriter(CCentralHistory& another, std::string& error) const;
  // Connects to read: nothing is written, and a schema that is not this one's is refused.
  bool OpenForReading(const std::string& address, std::string& error);
  bool IsOpen() const;
  void Close();
  // The open connection, for the line's pools, which live beside the rows; none where closed.
  CCentralConnection* Connection() const { return m_connection.get(); }

  // Stores rows (each with its stationId and its local id) in one transaction: all or none.
  // A started row that comes again ended replaces its started self; a started row that comes
  // after its run's end is dropped, so the line keeps one row per run, in its last state.
  bool Send(const std::vector<CHistoryRow>& rows, std::string& error) { return Send(MakeBatch(rows), error); }
  // The rows as the server reads them, made apart from their send so that a sync makes the next
  // batch while the server stores the one before: the rows as one JSON text, and the keys of the
  // locks of their stations and streams (see BeginLockedSql).
  struct CBatch {
    std::string json;
    std::vector<std::int64_t> sharedLockKeys;
    std::vector<std::int64_t> lockKeys;
  };
  static CBatch MakeBatch(const std::vector<CHistoryRow>& rows);
  bool Send(const CBatch& batch, std::string& error);
  // As CHistoryStore's, over every station: oldest first by start time.
  bool Query(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error) const;
  // Each unit's last run by start time (each address's at each station, where no unit was given),
  // ordered by unit: read from the table of each unit's latest run where the filter is none or
  // only a time since, else found among every run as QueryLastOfEachScanning does.
  // With ERowFields::SummaryTable only the fields the summary's table shows are read.
  bool QueryLastOfEach(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error,
                       ERowFields fields = ERowFields::All) const;
  // The same rows handed to visit one by one as they are read, none kept: a line's summary of
  // 200,000 units printed without holding them all.
  using RowVisitor = std::function<void(CHistoryRow& row)>;
  bool VisitLastOfEach(const CHistoryFilter& filter, ERowFields fields, const RowVisitor& visit,
                       std::string& error) const;
  // The same answer from every run of the line, for any filter.
  bool QueryLastOfEachScanning(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error,
                               ERowFields fields = ERowFields::All) const;

 private:
  bool Connect(const std::string& address, std::string& error);
  bool Migrate(std::string& error);
  static std::string BeginLockedSql(const CBatch& batch);
  bool ReadRows(const std::string& sql, const std::vector<std::string>& values, std::vector<CHistoryRow>& rows,
                std::string& error) const;
  bool VisitRows(const std::string& sql, const std::vector<std::string>& values, const RowVisitor& visit,
                 std::string& error) const;

  std::unique_ptr<CCentralConnection> m_connection;
  std::string m_address;
};

// The key of the advisory lock a station's rows are written under, the same at every station:
// shared by its batches, so that it is theirs together (see BeginLockedSql).
std::int64_t StationLockKey(const std::string& stationId);
// A station's rows go in three streams, by blocks of 1,024 row ids: the rules that keep the
// line's rows exact only ever compare rows of one row id, so each stream takes turns only with
// itself, and a long backlog is stored by three of the server's processes at once (a fourth
// gained nothing more: they wait on each other's writes). Blocks rather than alternate ids, so
// that the streams' rows land on pages of their own.
inline constexpr int kStationStreams = 3;
inline int StreamOf(std::int64_t localId) {
  return static_cast<int>((static_cast<std::uint64_t>(localId) >> 10) % kStationStreams);
}
// The key of the lock each stream's rows are written under, held alone.
std::int64_t StreamLockKey(const std::string& stationId, int stream);

}  // namespace flashgate
