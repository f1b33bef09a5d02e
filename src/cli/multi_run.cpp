// SPDX-License-Identifier: Apache-2.0
#include "cli/multi_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "cli/cli_output.h"
#include "cli/cli_window.h"
#include "cli/exit_codes.h"
#include "cli/frame_trace.h"
#include "cli/interrupt.h"
#include "cli/phase_timer.h"
#include "cli/run_outcome.h"
#include "protocol/notify_queue.h"

namespace flashgate::cli {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs one command on several devices from a single loop. CMultiRun gives each device a window and
// a sequence; notifications reach the shared queue marked with the device's index, and the loop
// hands each to the sequence of that index. An outcome passed to RunEnded is only stored by the
// window; CollectEnded picks it up later in the loop, and the freed place goes to a waiting device
// on the next pass. Progress shows either as a live view redrawn in place or as printed lines, and
// a summary closes the run.
constexpr auto kRedrawPeriod = 250ms;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One device's window: its log lines go out marked with its address, its notifications into
// the shared queue marked with its index.
class CDeviceWindow : public CSequenceWindow {
 public:
  // Keeps references to the output, the target and, through the relay, the queue: all three must
  // outlive the window and stay where they are in memory.
  CDeviceWindow(COutput& output, bool live, const CTarget& target, CNotifyTarget& queue, std::uint32_t index)
      : m_output(output), m_live(live), m_target(target), m_relay(queue, index) {}

  // The event goes out in both modes. The plain line is left out under the live view, where it
  // would move the cursor away from the place the next frame counts up from.
  void AppendLog(const std::string& text) override {
    m_output.Event({{"event", "log"}, {"device", m_target.text}, {"text", text}});
    if (!m_live) m_output.Line(m_target.text + ": " + text);
  }
  void ClearLog() override {}
  void EnableProgram(bool) override {}
  std::optional<std::uint32_t> ReadDeviceAddress(std::string&) override { return m_target.address; }
  void StartProgressTimer() override {}
  CNotifyTarget& NotifyTarget() override { return m_relay; }
  // The first outcome stands and later calls change nothing. Finishing the run is left to
  // CollectEnded, so the sequence is not reported on from inside its own callback.
  void RunEnded(ERunOutcome outcome) override {
    if (!m_outcome) m_outcome = outcome;
  }
  const std::optional<ERunOutcome>& Outcome() const { return m_outcome; }

 private:
  COutput& m_output;
  bool m_live;  // the live view shows this device; its log lines are not printed
  const CTarget& m_target;
  CSourceRelay m_relay;
  std::optional<ERunOutcome> m_outcome;
};

// Members are destroyed last to first, so the sequence goes before the window it was built on, and
// the window before the target it refers to. Keep them in this order.
struct CDeviceRun {
  CTarget target;
  std::unique_ptr<CDeviceWindow> window;
  std::unique_ptr<CProgramSequence> sequence;
  // Both false: waiting. Only started: running, and counted against the job limit. Only finished:
  // interrupted before its turn. Both true: ended or stopped.
  bool started = false;
  bool finished = false;
  std::string outcome;  // as JSON names it
  int exitCode = 0;
  std::string reason;
  Clock::time_point start{};
  Clock::time_point end{};
  std::optional<Clock::time_point> programmingSince;
  // Empty until StartWaiting starts the device, so check started before using it.
  std::optional<CPhaseTimer> phases;
};

class CMultiRun {
 public:
  CMultiRun(const std::string& command, const std::vector<CTarget>& targets, const CHexImageFile* file,
            const CCommonOptions& common, const CSequenceTiming& timing, EProgramMode mode, bool verifyBlocks)
      : m_command(command),
        m_output(common.Output()),
        // A view taller than the terminal cannot be redrawn in place: the lines that scrolled
        // off are out of the cursor's reach. Then every log line is printed instead.
        m_live(m_output.Terminal() && targets.size() < m_output.Rows()),
        m_file(file),
        m_jobs(common.jobs) {
    // Sized once, before any window exists: each window refers to the target inside its element,
    // and growing the vector later would leave those references dangling.
    m_runs.resize(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      CDeviceRun& run = m_runs[i];
      run.target = targets[i];
      run.window = std::make_unique<CDeviceWindow>(m_output, m_live, run.target, m_queue, static_cast<std::uint32_t>(i));
      run.sequence = std::make_unique<CProgramSequence>(*run.window, timing);
      run.sequence->SetMode(mode);
      run.sequence->SetVerifyBlocks(verifyBlocks);
      WatchLink(run.sequence->Link(), run.target.text, common.trace, common.verbose);
      if (file != nullptr) run.sequence->Link().UseFile(*file);
    }
  }

  // Each pass handles at most one notification. The 100 ms limit on the wait bounds how long a
  // quiet queue can delay noticing Ctrl-C or redrawing: with no traffic, passes come about every
  // 100 ms, so a 250 ms redraw falls on roughly every third.
  int Run() {
    const auto started = Clock::now();
    while (!AllFinished() && !Interrupted()) {
      StartWaiting();
      if (auto notification = m_queue.Wait(100ms); notification && notification->source < m_runs.size()) {
        m_runs[notification->source].sequence->OnNotification(*notification);
      }
      CollectEnded();
      if (m_live && Clock::now() - m_lastDraw >= kRedrawPeriod) DrawLiveView();
    }
    // Reached with unfinished devices only after an interrupt. If the last device finished just as
    // Ctrl-C came, nothing is stopped and the results stand as they are.
    if (!AllFinished()) StopAll();
    // One more frame regardless of the redraw period, so the view left on the screen shows the
    // final states.
    if (m_live) {
      DrawLiveView();
      // Held back while the live view was drawn, so they did not tear it.
      for (const CDeviceRun& run : m_runs) {
        if (!run.reason.empty()) DrawReason(run);
      }
    }
    return Summarise(Clock::now() - started);
  }

 private:
  // Builds the image again on each call just for its CRC; start and length are dropped. Without a
  // file it gives 0, so callers test m_file first and show no CRC at all.
  std::uint16_t FileCrc() const {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    if (m_file != nullptr) m_file->BuildImage(start, length, crc);
    return crc;
  }
  bool AllFinished() const {
    // True for an empty list as well: with no targets the loop is skipped and the summary reports
    // success.
    return std::all_of(m_runs.begin(), m_runs.end(), [](const CDeviceRun& run) { return run.finished; });
  }
  std::size_t Active() const {
    return static_cast<std::size_t>(
        std::count_if(m_runs.begin(), m_runs.end(), [](const CDeviceRun& run) { return run.started && !run.finished; }));
  }

  // Devices start in list order while fewer than --jobs are running.
  void StartWaiting() {
    for (CDeviceRun& run : m_runs) {
      // Counted anew for each device, because the previous turn of this loop may have started one.
      // With 5 devices and 2 jobs, the first pass starts two and returns at the third; once one
      // finishes, the next pass steps over the started ones and starts the third.
      if (m_jobs != 0 && Active() >= m_jobs) return;
      if (run.started) continue;
      run.started = true;
      run.start = Clock::now();
      // Takes the device's own start time, so phase offsets count from its turn and not from the
      // start of the whole run.
      run.phases.emplace(run.start);
      m_output.Event({{"event", "start"}, {"device", run.target.text}});
      if (m_command == "reset") {
        run.sequence->OnReset();
      } else {
        run.sequence->OnProgram();
      }
      // Observed at once, so the first phase is timed from here and not from after the next wait
      // on the queue.
      ObservePhase(run);
    }
  }

  void DrawReason(const CDeviceRun& run) { m_output.Draw("flashgate: " + run.target.text + ": " + run.reason + "\n"); }

  void ObservePhase(CDeviceRun& run) {
    if (const auto ended = run.phases->Observe(run.sequence->State())) ReportPhase(m_output, run.target.text, *ended);
  }

  // Polls every running device on each pass. The phase is observed before Finish, because a
  // finished run is skipped from then on and its last phase change would go unreported.
  void CollectEnded() {
    for (CDeviceRun& run : m_runs) {
      if (run.finished || !run.started) continue;
      ObservePhase(run);
      // Set the first time programming is seen and then kept; LiveLine divides the bytes done by
      // the time since.
      if (!run.programmingSince && run.sequence->State() == ESequenceState::Programming) run.programmingSince = Clock::now();
      if (run.window->Outcome()) Finish(run, *run.window->Outcome());
    }
  }

  // Setting finished takes the device out of Active, which frees its place. The result event goes
  // last, since DeviceResult reads the end time, outcome, exit code and reason filled in above it.
  // Under the live view the reason stays in the run until Run prints it after the last frame.
  void Finish(CDeviceRun& run, ERunOutcome outcome) {
    run.finished = true;
    run.end = Clock::now();
    run.outcome = OutcomeName(outcome);
    run.exitCode = ExitCodeFor(outcome);
    run.reason = FailureReason(outcome, run.target.text, *run.sequence);
    if (!run.reason.empty() && !m_live) DrawReason(run);
    m_output.Event(DeviceResult(run));
  }

  // Devices that already finished keep their results; the rest are marked according to whether
  // they had started.
  void StopAll() {
    for (CDeviceRun& run : m_runs) {
      if (run.finished) continue;
      run.finished = true;
      run.end = Clock::now();
      run.exitCode = InterruptedExitCode();
      if (!run.started) {
        run.outcome = "not_started";
        run.reason = "Interrupted before anything was sent to this device";
      } else {
        // Read before the worker is stopped and the port closed, so the message is built from the
        // command that was current at the interrupt.
        const std::uint8_t command = run.sequence->Link().CurrentCommand();
        if (const auto open = run.phases->Interrupt()) ReportPhase(m_output, run.target.text, *open);
        run.sequence->Link().StopWorker();
        run.sequence->Link().ClosePort();
        run.outcome = "interrupted";
        run.reason = InterruptedMessage(command);
      }
      if (!m_live) DrawReason(run);
      m_output.Event(DeviceResult(run));
    }
  }

  // Serves both the result event and the device's entry in the summary, so the two agree. CRCs are
  // padded to four digits: 0x1A2 is written as 0x01A2. A field with nothing to say, such as
  // device_crc before the device has given one, is left out.
  nlohmann::json DeviceResult(const CDeviceRun& run) const {
    nlohmann::json result = {{"event", "result"},     {"command", m_command},      {"device", run.target.text},
                             {"outcome", run.outcome}, {"exit_code", run.exitCode}, {"elapsed_s", Seconds(run.end - run.start)}};
    if (m_file != nullptr) result["crc"] = fmt::format("0x{:04X}", FileCrc());
    if (const auto crc = run.sequence->DeviceCrc()) result["device_crc"] = fmt::format("0x{:04X}", *crc);
    if (m_file != nullptr && run.started) AddVerifyFields(run.sequence->Report(), result);
    if (!run.reason.empty()) result["reason"] = run.reason;
    return result;
  }

  std::string LiveLine(const CDeviceRun& run) const {
    std::string state;
    if (!run.started) {
      state = "waiting its turn";
    } else if (run.finished) {
      state = run.outcome;
    } else if (run.sequence->State() == ESequenceState::Programming) {
      std::uint64_t done = 0;
      std::uint64_t total = 0;
      // With 12288 of 49152 bytes done after 2 s this shows 25% and 6.0 KiB/s. A total of 0 shows
      // 0% instead of dividing by zero, and the rate stays at 0.0 for the first 0.05 s, when so
      // short a time would give a meaningless figure.
      run.sequence->Link().GetProgramBytes(done, total);
      const double seconds = run.programmingSince ? Seconds(Clock::now() - *run.programmingSince) : 0.0;
      state = fmt::format("programming {:3.0f}%  {:.1f} KiB/s", total == 0 ? 0.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total),
                          seconds > 0.05 ? static_cast<double>(done) / 1024.0 / seconds : 0.0);
    } else {
      state = PhaseName(run.sequence->State());
    }
    return fmt::format("{:<16} {}", run.target.text, state);
  }

  // One line a device, redrawn in place; each cut short of the terminal's width, since a line
  // that wraps would throw off the cursor-up count.
  void DrawLiveView() {
    const std::size_t columns = m_output.Columns();
    // The first frame has nothing to go back over. Each later one moves up one line per device,
    // which relies on the cursor still resting just below the last device's line, where the
    // closing newline of the previous frame left it.
    std::string frame = m_drawn ? fmt::format("\033[{}A", m_runs.size()) : std::string();
    for (const CDeviceRun& run : m_runs) frame += "\r\033[K" + LiveLine(run).substr(0, columns > 1 ? columns - 1 : 0) + "\n";
    m_output.Draw(frame);
    m_drawn = true;
    m_lastDraw = Clock::now();
  }

  int Summarise(Clock::duration took) {
    std::vector<int> codes;
    nlohmann::json devices = nlohmann::json::array();
    std::size_t succeeded = 0;
    bool interrupted = false;
    for (const CDeviceRun& run : m_runs) {
      codes.push_back(run.exitCode);
      succeeded += run.exitCode == kExitSuccess;
      // StopAll sets these two outcome strings; they must stay the same in both places, or an
      // interrupted run would get an ordinary exit code.
      interrupted = interrupted || run.outcome == "interrupted" || run.outcome == "not_started";
      nlohmann::json device = DeviceResult(run);
      // The summary names the command once for all devices, and its entries are not events
      // themselves.
      device.erase("event");
      device.erase("command");
      devices.push_back(std::move(device));
    }
    const int exitCode = interrupted ? InterruptedExitCode() : WorstExitCode(codes);
    const std::string done = m_command == "reset" ? "reset" : m_command == "verify" ? "hold this firmware" : "verified";
    if (m_output.Json()) {
      m_output.Event({{"event", "summary"}, {"command", m_command}, {"devices", devices}, {"succeeded", succeeded},
                      {"total", m_runs.size()}, {"exit_code", exitCode}, {"elapsed_s", Seconds(took)}});
      return exitCode;
    }
    std::string table = fmt::format("Summary: {} of {} devices {} in {:.1f} s\n", succeeded, m_runs.size(), done, Seconds(took));
    table += fmt::format("{:<16} {:<20} {:<7} {:<10} {:>7}  {}\n", "device", "outcome", "crc", "device crc", "time", "reason");
    for (const CDeviceRun& run : m_runs) {
      const auto crc = run.sequence->DeviceCrc();
      // The time takes 6 characters plus the "s", which matches the 7 of its heading.
      table += fmt::format("{:<16} {:<20} {:<7} {:<10} {:>6.1f}s  {}\n", run.target.text, run.outcome,
                           m_file != nullptr ? fmt::format("0x{:04X}", FileCrc()) : "-",
                           crc ? fmt::format("0x{:04X}", *crc) : "-", Seconds(run.end - run.start), run.reason);
    }
    std::fputs(table.c_str(), stdout);
    std::fflush(stdout);
    return exitCode;
  }

  std::string m_command;
  // Must stay ahead of m_live, whose initial value is worked out from it.
  COutput m_output;
  bool m_live;  // the live view is drawn
  // Not owned; null when the command sends no file.
  const CHexImageFile* m_file;
  unsigned m_jobs;
  // Declared before m_runs so that it is destroyed after the windows, whose relays were given a
  // reference to it.
  CNotifyQueue m_queue;
  std::vector<CDeviceRun> m_runs;
  bool m_drawn = false;
  Clock::time_point m_lastDraw{};
};

}  // namespace

// Ranks by the order of the list, not by number: codes 2, 1 and 5 together give 1. An empty list
// gives success. A code outside the list is passed over, which is why Summarise settles an
// interrupted run without asking here.
int WorstExitCode(const std::vector<int>& codes) {
  // Most telling first: a local fault can hide anything, a bad input was never tried, a wrong
  // CRC is a device that answered but holds the wrong image.
  for (const int code : {kExitLocalFailure, kExitInvalidInput, kExitVerificationFailed, kExitNoResponse, kExitPartlyVerified}) {
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) return code;
  }
  return kExitSuccess;
}

int RunMany(const std::string& command, const std::vector<CTarget>& targets, const CHexImageFile* file,
            const CCommonOptions& common, const CSequenceTiming& timing, EProgramMode mode, bool verifyBlocks) {
  CMultiRun run(command, targets, file, common, timing, mode, verifyBlocks);
  return run.Run();
}

}  // namespace flashgate::cli
