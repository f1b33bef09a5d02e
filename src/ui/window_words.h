// SPDX-License-Identifier: Apache-2.0
// What the window says of a run in words, from the unit table and the driver's progress: the
// result tile (a headline, the detail with each failure's cause and next step) and the status
// line under the bar. Only words: the window's widgets show them, and nothing here knows of Qt.
#pragma once

#include <chrono>
#include <string>

#include "station/downgrade_check.h"
#include "run/words.h"
#include "ui/failure_advice.h"
#include "ui/unit_table.h"
#include "sequence/run_progress.h"

namespace flashgate {

struct CTileWords {
  bool success = false;
  bool neutral = false;  // neither: nothing was sent, as the operator chose
  std::string headline;
  std::string detail;
  std::string status;        // the line under the bar
  double barFraction = 0.0;  // one unit: full for a success, never beside a failure; many: the share ended
};

// The file card, after its name: "N bytes on disk, N data bytes", then "range 0x..., N bytes, CRC
// 0x...; " and what the device cannot verify, or that it can verify every byte.
struct CFileCardWords {
  std::string sizes;
  std::string range;
};
CFileCardWords FileCardWords(const CHexImageFile& file, std::uint64_t bytesOnDisk, const CWords& words = kEnglish);

// text with each key fingerprint (64 hex digits) in four groups of 16, so that a narrow window
// can wrap it rather than cut it: the window's card and tile show it so; the log, the command
// line and the history keep it whole.
std::string WrappableKeys(const std::string& text);

// "unit SN-0042 at 127.0.0.11", or the address alone.
std::string UnitName(const CTarget& target, const CWords& words = kEnglish);
// The tile after a run over units, of file (a name; empty for a reset), that took seconds; one
// unit's attempt-th run in a row of the same unit says which attempt it was. A run the history
// holds no row of says so first, and is no success for the line.
CTileWords ResultWords(const CUnitTable& units, const std::string& file, double seconds, int attempt = 1,
                       const CUnitPast& past = {}, const CWords& words = kEnglish);

// The status line of one unit's run, and whether its bar counts bytes (else it is a busy bar):
// programming by the bytes sent; a wait says what it waits for, a re-send that it sends again,
// and the wait for the boot loader how long it may still take (budget, after waited).
struct CProgressWords {
  bool countsBytes = false;
  double fraction = 0.0;
  std::string status;
};
CProgressWords OneUnitProgress(const CRunProgress& progress, std::chrono::steady_clock::duration waited,
                               std::chrono::milliseconds loaderBudget, const CWords& words = kEnglish);
// A downgrade the operator declined: nothing was sent, and that is no failure of the unit. when:
// the higher version's run, in local time.
CTileWords DeclinedDowngradeWords(const CHigherVersion& higher, const std::string& when,
                                  const CWords& words = kEnglish);
// The question before it: "SN-1 got KT84LINK 7.3.0 at 09:12 (verified), and this release is
// 7.2.1, lower.\n\nProgram KT84LINK 7.2.1 all the same?"
std::string DowngradeQuestion(const CHigherVersion& higher, const std::string& product, const std::string& when,
                              const CWords& words = kEnglish);

// What Enter in the Unit field and Retry will program, by name, so that neither is a guess:
// "Enter programs SN-3002 · Retry SN-3001".
struct CEnterFacts {
  std::string serial;         // the Unit field's text, trimmed
  std::string address;        // the address field's, where it holds one
  std::string retryUnit;      // one unit: the unit Retry runs again; empty where Retry is off
  std::size_t retryRows = 0;  // a list: the rows Retry runs again
  std::size_t listRows = 0;   // 0: one unit is the target
  bool running = false;
};
std::string EnterHintWords(const CEnterFacts& facts, const CWords& words = kEnglish);

// Many units: the share of the run's work done, and how many ended and run.
CProgressWords RunProgress(const CUnitTable& units, const CWords& words = kEnglish);

}  // namespace flashgate
