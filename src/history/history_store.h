// SPDX-License-Identifier: Apache-2.0
// The run history in SQLite: one file, a table `runs`, a schema version (PRAGMA user_version)
// brought forward inside one transaction when an older file is opened, so a later Flashgate
// reads what an earlier one wrote; a file of the current schema is opened without a write. Many
// processes may write one file at once: each waits for the others (a busy timeout), the journal
// is a write-ahead log, kept with its index when the last writer closes so that a reader needs no
// write access, and every write takes the write lock first (BEGIN IMMEDIATE). A write-ahead log
// needs a local disk, not a network share. A file made in a set-group-ID folder is the group's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "history/history_row.h"

struct sqlite3;

namespace flashgate {

// False in a build without SQLite (the Windows build): every Open fails with kNoHistoryText.
inline constexpr bool kHistoryBuilt = FLASHGATE_HAS_HISTORY;
inline constexpr const char* kNoHistoryText =
    "this build keeps no run history: it was made without SQLite (the Windows build)";

class CHistoryStore {
 public:
  static constexpr int kSchemaVersion = 11;

  CHistoryStore() = default;
  ~CHistoryStore();
  CHistoryStore(const CHistoryStore&) = delete;
  CHistoryStore& operator=(const CHistoryStore&) = delete;

  // Opens path, creating it and its folder unless mustExist, and brings its schema up to date.
  // False with error set (the path and the reason): a folder that cannot be made, a file that is
  // not a history, one written by a newer schema than this one knows.
  bool Open(const std::string& path, std::string& error, bool mustExist = false);
  // Opens an existing history to read it, writing nothing: an account that may only read can run
  // `flashgate history`. An older schema is brought forward only where this account may write.
  bool OpenForReading(const std::string& path, std::string& error);
  bool IsOpen() const { return m_db != nullptr; }

  // Adds row; sets row.id.
  bool Insert(CHistoryRow& row, std::string& error);
  // Rewrites the row with row.id.
  bool Update(const CHistoryRow& row, std::string& error);
  // The rows that pass filter, oldest first (the latest filter.limit where it is set).
  bool Query(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error) const;
  // Of the rows that pass filter and name a firmware file (program and verify; a reset says
  // nothing of what a unit holds), each unit's last, or each address's where no unit was given:
  // the addresses first, then the units, each in byte order. filter.limit does not apply.
  bool QueryLastOfEach(const CHistoryFilter& filter, std::vector<CHistoryRow>& rows, std::string& error) const;

  // The latest runs, at most limit, newest first, that recorded how long the device took to
  // answer (version, eraseAnswerMs, verifyAnswerMs and verifyAnswerLength filled, nothing else).
  bool QueryAnswerTimes(std::size_t limit, std::vector<CHistoryRow>& rows, std::string& error) const;

  // The outbox of the line's history: every row waits to be sent there until it is marked sent,
  // and a row that is rewritten (a started row completed) waits again.
  // This station's identity: random, made with the file, so a file copied to another computer
  // (a disk image) carries it along. Empty where the file is not open.
  std::string StationIdentity() const;
  // The next unsent rows after afterId, in the order they were written, at most limit.
  bool QueryUnsent(std::int64_t afterId, std::size_t limit, std::vector<CHistoryRow>& rows, std::string& error) const;
  // Marks rows sent at sentAt, each only while it is still as it was read (its state unchanged).
  bool MarkSent(const std::vector<CHistoryRow>& rows, const std::string& sentAt, std::string& error);

  // For the station's pools, kept in the same file: the connection, and work done under the
  // write lock, committed whole where it returns true and rolled back where it does not.
  sqlite3* Database() const { return m_db; }
  const std::string& Path() const { return m_path; }
  bool WriteLocked(const std::function<bool(std::string& error)>& work, std::string& error);

 private:
  bool Fail(const std::string& what, std::string& error) const;
  void Close();
  void ShareWithTheFoldersGroup();
  bool Execute(const char* sql, std::string& error);
  bool ExecuteWaiting(const char* sql, std::string& error);
  bool UseWriteAheadLog(std::string& error);
  int SchemaVersion() const;
  bool Migrate(std::string& error);
  bool WriteRow(const char* sql, const CHistoryRow& row, bool update, std::string& error);
  bool Read(const std::string& sql, const std::vector<std::string>& values, std::vector<CHistoryRow>& rows,
            std::string& error) const;

  sqlite3* m_db = nullptr;
  std::string m_path;
};

}  // namespace flashgate
