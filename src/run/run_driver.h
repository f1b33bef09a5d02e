// SPDX-License-Identifier: Apache-2.0
// The run driver: one firmware over 1..N devices, for program, verify, reset and info, shared
// by the command line (one device is a list of one) and the window. It owns the order of
// starts (list order), the bound on devices at once (jobs), stopping, and the summary.
//
// Resources follow jobs, never the length of the list: a device's engine, socket, wake-up
// descriptor and worker thread are made when its turn comes and released when it ends. So is
// what holds its unit (the station's lock, given by the owner's claimUnit): taken before
// anything is sent to it, or the device is refused. All
// devices post into one queue, marked with their index; Step() drains it on the caller's thread,
// which is where every reporter event is delivered. Nothing here knows of terminals or Qt.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/hex_image_file.h"
#include "protocol/loader_link.h"
#include "protocol/notify_queue.h"
#include "run/device_result.h"
#include "run/device_targets.h"
#include "run/run_reporter.h"
#include "sequence/program_sequence.h"
#include "sequence/sequence_timing.h"

namespace flashgate {

// Devices at once unless told otherwise: enough to keep a line of units busy, few enough that
// threads and descriptors stay far below the usual limits.
inline constexpr unsigned kDefaultJobs = 64;

// Why a unit is not run at all (nothing is sent to it), and the outcome it ends with.
struct CUnitRefusal {
  std::string reason;
  ERunOutcome outcome = ERunOutcome::InvalidInput;
};

// What holds a unit for the length of its run, released when it goes (the station's lock).
class CUnitHold {
 public:
  virtual ~CUnitHold() = default;
};

struct CRunPlan {
  ECommand command = ECommand::Program;
  std::vector<CTarget> targets;
  const CHexImageFile* file = nullptr;  // program and verify: loaded once, shared read-only
  CReleaseInfo release;                 // what was released, where the file was a release
  CSequenceTiming timing;
  EProgramMode mode = EProgramMode::Reflash;  // program: re-flash, or --skip-if-same
  bool verifyBlocks = false;
  unsigned jobs = kDefaultJobs;  // at least 1
  std::string program = "flashgate";  // who holds a unit's lock, for the one refused by it
  std::chrono::milliseconds progressPeriod{100};
  // Called for each device's engine before its run starts (tracing); on this thread.
  std::function<void(CLoaderLink& link, const CTarget& target)> prepareLink;
  // Called on this thread when a device's turn comes, before anything else: what holds its unit
  // while it runs; or none, with refusal.reason saying why it cannot run now (another run holds
  // it), or none and no reason where nothing needs holding. Unset: nothing is held.
  std::function<std::unique_ptr<CUnitHold>(const CTarget& target, CUnitRefusal& refusal)> claimUnit;
  // Called on this thread when a device's turn comes, before anything is sent to it; false ends
  // it at once as a local failure with why as its reason (a history that must trace every unit).
  std::function<bool(const CDeviceResult& result, std::string& why)> admit;
  // Called on this thread when a device's turn comes, after claimUnit and before admit: a reason
  // not to run this unit at all (a lower firmware version than it got, a history that cannot
  // tell); it may fill in what the unit's run is given.
  std::function<std::optional<CUnitRefusal>(CDeviceResult& result)> refuseUnit;
  // Called on this thread once a device has ended, before the reporter hears of it: it may
  // record the result, and mark it failed (exit status, reason) when that fails.
  std::function<void(CDeviceResult& result)> recordEnd;
};

class CRunDriver {
 public:
  CRunDriver(CRunPlan plan, CRunReporter& reporter);
  ~CRunDriver();
  CRunDriver(const CRunDriver&) = delete;
  CRunDriver& operator=(const CRunDriver&) = delete;

  // One turn: starts devices while fewer than jobs run, handles what their engines posted
  // (waiting at most wait for the first), and reports progress. False once the run is over and
  // RunFinished has been reported; every later call returns false at once. A call made from
  // inside a reporter's event (a window's message box runs the event loop) does nothing and
  // returns true. A device that ends for a reason of this computer's (no socket) ends the
  // starting for this turn, so its owner can say so before more devices try; they start next turn.
  bool Step(std::chrono::milliseconds wait);
  // Steps until the run is over.
  void Run();
  // Stops the run at the next Step: running devices end Interrupted, waiting ones NotStarted,
  // and the run's status is exitStatus. Any thread may call it.
  void Cancel(int exitStatus = kExitInterrupted);

  const CRunSummary& Summary() const { return m_summary; }
  const std::vector<CDeviceResult>& Results() const { return m_results; }
  // Devices whose engine exists now.
  std::size_t Running() const { return m_active.size(); }

 private:
  class CDeviceRun;
  using Clock = std::chrono::steady_clock;

  void StartWaiting();
  void Start(std::size_t index);
  void Handle(const CNotification& notification);
  void Observe(CDeviceRun& run, ESequenceState state);
  void ReportProgress();
  void EndIfDone(std::size_t index);
  void End(std::size_t index, ERunOutcome outcome);
  void Report(std::size_t index, ERunOutcome outcome);
  void StopAll();
  void Finish();
  CDeviceRun* RunOf(std::size_t index);

  CRunPlan m_plan;
  CRunReporter& m_reporter;
  CNotifyQueue m_queue;
  std::vector<CDeviceResult> m_results;
  // The engines that exist, in start order; at most plan.jobs.
  std::vector<std::unique_ptr<CDeviceRun>> m_active;
  std::size_t m_next = 0;  // the first device not yet started
  std::atomic<bool> m_cancelled{false};
  std::atomic<int> m_cancelStatus{kExitInterrupted};
  bool m_over = false;
  bool m_stepping = false;
  bool m_localFailureThisTurn = false;
  Clock::time_point m_started;
  Clock::time_point m_lastProgress{};
  CRunSummary m_summary;
};

}  // namespace flashgate
