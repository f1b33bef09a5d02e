// SPDX-License-Identifier: Apache-2.0
#include "run/run_driver.h"

#include <algorithm>

namespace flashgate {

// One device while its turn lasts: its engine, its sequence (given the run's firmware and
// timing, and the device's target when it starts), and what the sequence tells: log lines go to
// the reporter marked with the device, changes of state to the phase timer and the reporter,
// the engine's notifications into the driver's queue.
class CRunDriver::CDeviceRun : public CSequenceEvents {
 public:
  CDeviceRun(CRunDriver& driver, std::size_t index, std::unique_ptr<CUnitHold> hold)
      : m_driver(driver),
        m_index(index),
        m_hold(std::move(hold)),
        m_relay(driver.m_queue, static_cast<std::uint32_t>(index)),
        m_sequence(*this, m_link, m_relay, SendsFile(driver.m_plan.command) ? driver.m_plan.file : nullptr,
                   driver.m_plan.timing),
        m_phases(CPhaseTimer::Clock::now()),
        m_started(Clock::now()) {}

  void Log(const std::string& text) override { m_driver.m_reporter.Log(m_index, text); }
  void StateChanged(ESequenceState state) override { m_driver.Observe(*this, state); }
  void Ended(ERunOutcome outcome) override {
    if (!m_outcome) m_outcome = outcome;
  }

  std::size_t Index() const { return m_index; }
  CLoaderLink& Link() { return m_link; }
  CProgramSequence& Sequence() { return m_sequence; }
  CPhaseTimer& Phases() { return m_phases; }
  std::vector<CPhaseSpan>& Spans() { return m_spans; }
  const std::optional<ERunOutcome>& Outcome() const { return m_outcome; }
  Clock::time_point Started() const { return m_started; }
  ERunPhase& ShownPhase() { return m_shownPhase; }

 private:
  CRunDriver& m_driver;
  std::size_t m_index;
  std::unique_ptr<CUnitHold> m_hold;  // as long as the device's run
  CSourceRelay m_relay;
  CLoaderLink m_link;
  CProgramSequence m_sequence;
  CPhaseTimer m_phases;
  std::vector<CPhaseSpan> m_spans;
  ERunPhase m_shownPhase = ERunPhase::None;
  std::optional<ERunOutcome> m_outcome;
  Clock::time_point m_started;
};

CRunDriver::CRunDriver(CRunPlan plan, CRunReporter& reporter)
    : m_plan(std::move(plan)), m_reporter(reporter), m_started(Clock::now()) {
  m_plan.jobs = std::max(1u, m_plan.jobs);
  m_results.resize(m_plan.targets.size());
  for (std::size_t i = 0; i < m_results.size(); ++i) {
    CDeviceResult& result = m_results[i];
    result.command = m_plan.command;
    result.index = i;
    result.device = m_plan.targets[i].text;
    result.unit = m_plan.targets[i].unit;
    if (SendsFile(m_plan.command) && m_plan.file != nullptr) {
      DescribeFile(result, *m_plan.file);
      result.release = m_plan.release;
    }
  }
  m_summary.command = m_plan.command;
  m_summary.total = m_results.size();
}

// Whatever still runs is stopped, so no worker outlives the queue it posts to.
CRunDriver::~CRunDriver() {
  for (auto& run : m_active) run->Sequence().Stop();
}

void CRunDriver::Cancel(int exitStatus) {
  m_cancelStatus = exitStatus;
  m_cancelled = true;
  m_queue.Post({});  // wakes a Step that waits; it tells nothing
}

void CRunDriver::Run() {
  while (Step(std::chrono::milliseconds(100))) {
  }
}

bool CRunDriver::Step(std::chrono::milliseconds wait) {
  if (m_over) return false;
  if (m_stepping) return true;
  struct CTurn {
    bool& stepping;
    explicit CTurn(bool& flag) : stepping(flag) { stepping = true; }
    ~CTurn() { stepping = false; }
  } turn(m_stepping);
  m_localFailureThisTurn = false;
  if (m_cancelled) {
    StopAll();
    Finish();
    return false;
  }
  StartWaiting();
  if (!m_active.empty()) {
    // The first may be waited for; the rest already queued are handled in the same turn.
    if (auto notification = m_queue.Wait(wait)) {
      Handle(*notification);
      while (auto more = m_queue.Wait(std::chrono::milliseconds(0))) Handle(*more);
    }
    ReportProgress();
  }
  if (m_active.empty() && m_next == m_results.size() && !m_cancelled) {
    Finish();
    return false;
  }
  return true;
}

// Devices start in list order while fewer than jobs run.
void CRunDriver::StartWaiting() {
  while (m_active.size() < m_plan.jobs && m_next < m_results.size() && !m_cancelled && !m_localFailureThisTurn) {
    Start(m_next++);
  }
}

void CRunDriver::Start(std::size_t index) {
  m_results[index].startedAt = std::chrono::system_clock::now();
  CUnitRefusal claimed{{}, ERunOutcome::Busy};
  std::unique_ptr<CUnitHold> hold = m_plan.claimUnit ? m_plan.claimUnit(m_plan.targets[index], claimed) : nullptr;
  if (!hold && !claimed.reason.empty()) {
    // Refused before its engine exists: nothing is sent to it.
    m_results[index].reason = claimed.reason;
    return Report(index, claimed.outcome);
  }
  if (const auto refusal = m_plan.refuseUnit ? m_plan.refuseUnit(m_results[index]) : std::nullopt) {
    // Refused before its engine exists: nothing is sent to it.
    m_results[index].reason = refusal->reason;
    return Report(index, refusal->outcome);
  }
  if (std::string why; m_plan.admit && !m_plan.admit(m_results[index], why)) {
    // Refused before its engine exists: nothing is sent to it.
    m_results[index].reason = why;
    return Report(index, ERunOutcome::LocalFailure);
  }
  m_active.push_back(std::make_unique<CDeviceRun>(*this, index, std::move(hold)));
  CDeviceRun& run = *m_active.back();
  if (m_plan.prepareLink) m_plan.prepareLink(run.Link(), m_plan.targets[index]);
  CProgramSequence& sequence = run.Sequence();
  sequence.SetSkipIfSame(m_plan.mode == EProgramMode::SkipIfSame);
  sequence.SetVerifyBlocks(m_plan.verifyBlocks);
  if (m_results[index].unitRun) sequence.SetUnitData(*m_results[index].unitRun);
  m_reporter.DeviceStarted(index);
  const CSequenceTarget target{m_plan.targets[index].address, m_plan.targets[index].text};
  switch (m_plan.command) {
    case ECommand::Reset: sequence.OnReset(target); break;
    case ECommand::Info: sequence.OnAskLoader(target); break;
    case ECommand::Verify: sequence.OnVerify(target); break;
    default: sequence.OnProgram(target); break;
  }
  EndIfDone(index);
}

CRunDriver::CDeviceRun* CRunDriver::RunOf(std::size_t index) {
  for (auto& run : m_active) {
    if (run->Index() == index) return run.get();
  }
  return nullptr;
}

void CRunDriver::Handle(const CNotification& notification) {
  if (notification.message == ELoaderMessage::None) return;
  // A device that has ended has no engine left; what it posted before that is dropped.
  CDeviceRun* run = RunOf(notification.source);
  if (run == nullptr) return;
  run->Sequence().OnNotification(notification);
  EndIfDone(notification.source);
}

// Told by the sequence as each change happens: the phase that ended and the one that began.
void CRunDriver::Observe(CDeviceRun& run, ESequenceState state) {
  if (const auto ended = run.Phases().Observe(state)) {
    run.Spans().push_back(*ended);
    m_reporter.PhaseEnded(run.Index(), *ended);
  }
  const ERunPhase phase = PhaseOf(state);
  if (phase != run.ShownPhase() && phase != ERunPhase::None) {
    run.ShownPhase() = phase;
    m_reporter.PhaseBegan(run.Index(), phase);
    m_reporter.Progress(run.Index(), run.Sequence().Progress());
  }
}

void CRunDriver::ReportProgress() {
  const auto now = Clock::now();
  if (now - m_lastProgress < m_plan.progressPeriod) return;
  m_lastProgress = now;
  for (auto& run : m_active) {
    if (run->Sequence().IsRunActive()) m_reporter.Progress(run->Index(), run->Sequence().Progress());
  }
}

void CRunDriver::EndIfDone(std::size_t index) {
  CDeviceRun* run = RunOf(index);
  if (run != nullptr && run->Outcome()) End(index, *run->Outcome());
}

// Fills the device's record from its run, releases its engine and reports it.
void CRunDriver::End(std::size_t index, ERunOutcome outcome) {
  const auto found = std::find_if(m_active.begin(), m_active.end(), [&](const auto& run) { return run->Index() == index; });
  CDeviceResult& result = m_results[index];
  if (found == m_active.end()) {
    result.reason = FailureReason(outcome, result.Facts());
    return Report(index, outcome);
  }
  CDeviceRun& run = **found;
  if (outcome == ERunOutcome::Interrupted) {
    if (const auto open = run.Phases().Interrupt()) {
      run.Spans().push_back(*open);
      m_reporter.PhaseEnded(index, *open);
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - run.Started()).count();
  FillResult(result, outcome, run.Sequence(), run.Link().Stats(), std::move(run.Spans()), elapsed);
  run.Sequence().Stop();
  m_active.erase(found);
  Report(index, outcome);
}

void CRunDriver::Report(std::size_t index, ERunOutcome outcome) {
  if (outcome == ERunOutcome::PortFailed || outcome == ERunOutcome::LocalFailure) m_localFailureThisTurn = true;
  CDeviceResult& result = m_results[index];
  result.outcome = outcome;
  result.exitCode = ExitCodeFor(outcome) == kExitInterrupted ? m_cancelStatus.load() : ExitCodeFor(outcome);
  if (m_plan.recordEnd) m_plan.recordEnd(result);
  m_reporter.DeviceEnded(result);
}

// Every device ends once, in list order: those under way as interrupted, the rest as never started.
void CRunDriver::StopAll() {
  std::vector<std::size_t> running;
  for (const auto& run : m_active) running.push_back(run->Index());
  std::sort(running.begin(), running.end());
  for (const std::size_t index : running) End(index, ERunOutcome::Interrupted);
  while (m_next < m_results.size()) End(m_next++, ERunOutcome::NotStarted);
}

void CRunDriver::Finish() {
  m_over = true;
  std::vector<int> codes;
  m_summary.succeeded = 0;
  for (const CDeviceResult& result : m_results) {
    codes.push_back(result.exitCode);
    m_summary.succeeded += result.exitCode == kExitSuccess;
    m_summary.interrupted = m_summary.interrupted || ExitCodeFor(result.outcome) == kExitInterrupted;
  }
  m_summary.exitCode = RunExitCode(codes);
  m_summary.elapsedS = std::chrono::duration<double>(Clock::now() - m_started).count();
  m_reporter.RunFinished(m_summary, m_results);
}

}  // namespace flashgate
