// SPDX-License-Identifier: Apache-2.0
// _flashgate: the station run (CStationRun) for Python, under the `flashgate` package, which
// gives it its signatures, its result class and its exceptions. A run is stepped on the calling
// thread: its events reach on_event there, as dicts with the JSON lines' fields, and the GIL is
// released while it waits, so other Python threads run. Ctrl-C (a signal Python has seen) stops
// the run as the command line's does: every unit under way ends interrupted and is recorded so,
// the locks are let go, and the results of every device are returned with "interrupted".
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/firmware_load.h"
#include "station/result_fields.h"
#include "station/station_run.h"
#include "station/station_timing.h"
#include "version_notice.h"

namespace py = pybind11;

namespace flashgate {
namespace {

using namespace std::chrono_literals;

// JSON as Python objects: the same values the JSON lines carry.
py::object ToPython(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(value.get<bool>());
    case nlohmann::json::value_t::number_integer: return py::int_(value.get<std::int64_t>());
    // Kept apart from the signed case: a count above 9223372036854775807 read as int64 would reach
    // Python negative.
    case nlohmann::json::value_t::number_unsigned: return py::int_(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return py::float_(value.get<double>());
    case nlohmann::json::value_t::string: return py::str(value.get<std::string>());
    case nlohmann::json::value_t::array: {
      py::list list;
      // Nested values go through the same conversion, to whatever depth they have. New Python
      // objects are made at every level, so the caller must hold the GIL.
      for (const auto& item : value) list.append(ToPython(item));
      return list;
    }
    case nlohmann::json::value_t::object: {
      py::dict dict;
      for (const auto& [key, item] : value.items()) dict[py::str(key)] = ToPython(item);
      return dict;
    }
    // Binary and discarded values have no JSON text of their own, so they become None.
    default: return py::none();
  }
}

// What every line of the command line's JSON carries besides its own fields.
nlohmann::json Stamped(nlohmann::json object) {
  // Works on its own copy, and the time is that of the stamping: a result in the list Run returns
  // is stamped later than the event that told it.
  object["schema"] = kJsonSchema;
  object["time"] = UtcText(std::chrono::system_clock::now());
  return object;
}

// The run's events, each handed to on_event on the stepping thread with the GIL taken; the first
// exception it raises stops the run and is raised again when the run is over.
class CPythonReporter final : public CRunReporter {
 public:
  // m_lastProgress is sized from the member, as devices is moved from by then; this holds only
  // while m_devices is declared before it.
  CPythonReporter(py::object onEvent, std::vector<std::string> devices)
      : m_onEvent(std::move(onEvent)), m_devices(std::move(devices)), m_lastProgress(m_devices.size()) {}

  void DeviceStarted(std::size_t device) override { Tell({{"event", "start"}, {"device", m_devices[device]}}); }
  void Log(std::size_t device, const std::string& text) override { Tell(LogEvent(m_devices[device], text)); }
  void PhaseBegan(std::size_t, ERunPhase) override {}
  void PhaseEnded(std::size_t device, const CPhaseSpan& span) override { Tell(PhaseEvent(m_devices[device], span)); }
  // At most one progress event per device each half second, and the others are dropped, not kept
  // for later: of reports at 0, 200, 499 and 500 ms after one that was told, only the last is
  // told. The last report of a phase may therefore never reach on_event.
  void Progress(std::size_t device, const CRunProgress& progress) override {
    if (progress.unit == EProgressUnit::None) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastProgress[device] < 500ms) return;
    m_lastProgress[device] = now;
    Tell(ProgressEvent(m_devices[device], progress));
  }
  void DeviceEnded(const CDeviceResult& result) override {
    // The reason goes out first as an event of its own, so the result stays the device's last word
    // here.
    if (!result.reason.empty()) Tell({{"event", "error"}, {"device", result.device}, {"text", result.reason}});
    Tell(ResultEvent(result));
  }
  void RunFinished(const CRunSummary& summary, const std::vector<CDeviceResult>& results) override {
    // A run of one device has no summary event; Run leaves "summary" out of its outcome on the
    // same condition.
    if (m_devices.size() > 1) Tell(SummaryEvent(summary, results));
  }

  bool Failed() const { return m_failure.has_value(); }
  // Only sets Python's error indicator; Run has to throw for it afterwards. The reset makes a
  // second call do nothing and lets go of the exception while the GIL is held.
  void RaiseFailure() {
    if (m_failure) m_failure->restore();
    m_failure.reset();
  }

 private:
  // Begin is called with the GIL held and Step without it, and the acquire serves both. The None
  // check comes first, so a run without a callback never waits for the GIL. An exception from
  // on_event is caught here so it doesn't unwind through the run's own code; later events are then
  // dropped while the run winds down.
  void Tell(const nlohmann::json& event) {
    if (m_onEvent.is_none()) return;
    py::gil_scoped_acquire gil;
    if (m_failure) return;
    try {
      m_onEvent(ToPython(Stamped(event)));
    } catch (py::error_already_set& failure) {
      m_failure.emplace(std::move(failure));
    }
  }

  py::object m_onEvent;
  std::vector<std::string> m_devices;
  std::vector<std::chrono::steady_clock::time_point> m_lastProgress;
  std::optional<py::error_already_set> m_failure;
};

// A keyword's value, where it was given (None counts as not given).
template <typename T>
std::optional<T> Option(const py::dict& options, const char* name) {
  // A value of another type makes the cast throw py::cast_error, which Run answers as a usage
  // error: jobs=-1 fails here as unsigned, before any range is looked at.
  if (!options.contains(name) || options[name].is_none()) return std::nullopt;
  return options[name].cast<T>();
}

std::vector<std::string> Strings(const py::dict& options, const char* name) {
  if (!options.contains(name) || options[name].is_none()) return {};
  // A lone text stands for a list of one. It needs its own case, because pybind11 does not take a
  // str as a vector of strings.
  if (py::isinstance<py::str>(options[name])) return {options[name].cast<std::string>()};
  return options[name].cast<std::vector<std::string>>();
}

// Expected failures go back to the package as data under "error", not as a C++ exception.
py::dict Error(EErrorKind kind, const std::string& detail) {
  py::dict error;
  error["kind"] = ErrorKindName(kind);
  error["detail"] = detail;
  return error;
}

ECommand CommandNamed(const std::string& name) {
  // The names come from CommandName, so they are spelled in one place. A name that matches none
  // raises ValueError, outside Run's try block, and so is not turned into a usage error.
  for (const ECommand command : {ECommand::Program, ECommand::Verify, ECommand::Reset, ECommand::Info}) {
    if (name == CommandName(command)) return command;
  }
  throw py::value_error("no such command: " + name);
}

// The request as the command line would make it from its options.
bool Request(ECommand command, const py::dict& options, CStationRequest& request, std::string& error) {
  request.command = command;
  request.devices = Strings(options, "devices");
  // The single device goes in front: device "a" with devices ["b", "c"] gives a, b, c.
  if (const auto device = Option<std::string>(options, "device")) request.devices.insert(request.devices.begin(), *device);
  // For this and the other texts, not given and given empty are the same from here on.
  request.devicesFile = Option<std::string>(options, "devices_file").value_or("");
  request.devicesList = Option<std::string>(options, "devices_list").value_or("");
  request.unit = Option<std::string>(options, "unit").value_or("");
  request.file = Option<std::string>(options, "path").value_or("");
  request.trust = Strings(options, "trust");
  request.product = Option<std::string>(options, "product").value_or("");
  request.hardware = Option<std::string>(options, "hardware").value_or("");
  request.historyPath = Option<std::string>(options, "history").value_or("");
  request.historyUrl = Option<std::string>(options, "history_url").value_or("");
  request.noHistory = Option<bool>(options, "no_history").value_or(false);
  request.requireHistory = Option<bool>(options, "require_history").value_or(false);
  request.allowDowngrade = Option<bool>(options, "allow_downgrade").value_or(false);
  request.mode = Option<bool>(options, "skip_if_same").value_or(false) ? EProgramMode::SkipIfSame : EProgramMode::Reflash;
  request.verifyBlocks = Option<bool>(options, "verify_blocks").value_or(false);
  request.unitDataPath = Option<std::string>(options, "unit_data").value_or("");
  request.rewriteUnitData = Option<bool>(options, "rewrite_unit_data").value_or(false);
  request.program = "flashgate-python";
  const unsigned jobs = Option<unsigned>(options, "jobs").value_or(kDefaultJobs);
  // The default stands in only for a missing value, so an explicit 0 is refused and not taken as
  // "default".
  if (jobs < 1 || jobs > 4096) {
    error = "jobs: from 1 to 4096";
    return false;
  }
  request.jobs = jobs;
  if (request.noHistory && request.requireHistory) {
    error = "no_history and require_history exclude each other";
    return false;
  }
  CTimingOptions timing;
  // Retries and reply lifetime stay optional, so StationTiming can tell "not given" from a value;
  // the boot wait falls back to the default CTimingOptions holds.
  timing.retries = Option<unsigned>(options, "retries");
  timing.bootWaitSeconds = Option<double>(options, "boot_wait").value_or(timing.bootWaitSeconds);
  timing.replyLifetimeSeconds = Option<double>(options, "reply_lifetime");
  timing.fixedRebootPhase = Option<bool>(options, "fixed_reboot_phase").value_or(false);
  return StationTiming(timing, request.timing, error);
}

// Makes the request, prepares the run, steps it to its end, then finishes the line history and
// collects the results. A request or preparation that fails returns a dict with "error" alone; a
// callback's exception is raised instead of any outcome.
py::dict Run(const std::string& commandName, const py::dict& options, py::object onEvent) {
  const ECommand command = CommandNamed(commandName);
  py::dict outcome;
  CStationRequest request;
  std::string usage;
  bool made = false;
  try {
    made = Request(command, options, request, usage);
  } catch (const py::cast_error&) {
    usage = "an option is not of its type (a text, a number, True or False, or a list of texts)";
  }
  if (!made) {
    outcome["error"] = Error(EErrorKind::Usage, usage);
    return outcome;
  }
  std::vector<std::string> warnings;
  // Both kinds of message land in one list, in the order they come. They are plain strings, so
  // they can be added while the GIL is released, and the list is declared before run so that it
  // outlives it.
  request.warn = request.note = [&warnings](const std::string& text) { warnings.push_back(text); };
  CStationError error;
  std::unique_ptr<CStationRun> run;
  {
    // Nothing in this block touches a Python object: the options were already copied into request.
    py::gil_scoped_release unlocked;
    run = CStationRun::Prepare(std::move(request), error);
  }
  if (!run) {
    outcome["error"] = Error(error.kind, error.detail);
    return outcome;
  }
  std::vector<std::string> devices;
  // The reporter looks names up by device number, so this keeps the order of Targets().
  for (const CTarget& target : run->Targets()) devices.push_back(target.text);
  CPythonReporter reporter(onEvent, devices);
  run->Begin(reporter);
  bool interrupted = false;
  for (;;) {
    bool more = false;
    {
      py::gil_scoped_release unlocked;
      more = run->Step(50ms);
    }
    if (!more) break;
    // Python's own signal handlers ran (they set a flag): a Ctrl-C stops the run as the command
    // line's does, and whatever else they raise, too.
    if (!interrupted && PyErr_CheckSignals() != 0) {
      // The pending exception has to go: Python calls made with it still set would misbehave, and
      // the check after the loop would raise it in place of the results. Cancel does not leave the
      // loop; stepping goes on until the run says it is over.
      PyErr_Clear();
      interrupted = true;
      run->Cancel(kExitInterrupted);
    }
    // Failed stays true, so Cancel is called again after each further step. "interrupted" is left
    // alone, as no outcome is returned in this case.
    if (reporter.Failed()) run->Cancel(kExitInterrupted);
  }
  std::optional<std::size_t> unsent;
  {
    py::gil_scoped_release unlocked;
    // Comes before the callback's exception is raised, so a failing on_event does not skip it.
    unsent = run->FinishLineHistory();
  }
  reporter.RaiseFailure();
  // Takes over the error RaiseFailure restored, and pybind11 hands the caller the original
  // exception.
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  py::list results;
  for (const CDeviceResult& result : run->Results()) {
    nlohmann::json object = Stamped(ResultEvent(result));
    // The events told during the run could not carry this count, as it is known only now.
    if (unsent) object["line_history_unsent"] = *unsent;
    results.append(ToPython(object));
  }
  outcome["results"] = results;
  if (devices.size() > 1) {
    nlohmann::json summary = Stamped(SummaryEvent(run->Summary(), run->Results()));
    if (unsent) summary["line_history_unsent"] = *unsent;
    outcome["summary"] = ToPython(summary);
  }
  outcome["exit_code"] = run->Summary().exitCode;
  outcome["interrupted"] = interrupted;
  outcome["warnings"] = warnings;
  return outcome;
}

py::dict Inspect(const std::string& path, const py::dict& options) {
  py::dict outcome;
  CStationPolicy policy;
  std::string error;
  if (!policy.LoadWithEnvironment(Strings(options, "trust"), Option<std::string>(options, "product").value_or(""),
                                  Option<std::string>(options, "hardware").value_or(""), error)) {
    outcome["error"] = Error(EErrorKind::Release, error);
    return outcome;
  }
  CFirmwareLoad load;
  {
    py::gil_scoped_release unlocked;
    load = LoadFirmware(path, false, &policy);
  }
  if (!load.ok) {
    // A local failure outranks a refused release: with both set the kind is Internal, and with
    // neither it is File.
    outcome["error"] = Error(load.localFailure     ? EErrorKind::Internal
                             : load.releaseRefused ? EErrorKind::Release
                                                   : EErrorKind::File,
                             load.error);
    return outcome;
  }
  nlohmann::json fields = InspectFields(path, load.file, load.release);
  fields["event"] = "result";
  outcome["result"] = ToPython(Stamped(fields));
  return outcome;
}

}  // namespace
}  // namespace flashgate

PYBIND11_MODULE(_flashgate, module) {
  module.doc() = "The station run of Flashgate; use the flashgate package";
  module.attr("__version__") = FLASHGATE_VERSION;
  module.attr("LICENCE") = flashgate::kLicenceNotice;
  // Without on_event the run still returns its results; only the events are not told.
  module.def("run", &flashgate::Run, py::arg("command"), py::arg("options"), py::arg("on_event") = py::none());
  module.def("inspect", &flashgate::Inspect, py::arg("path"), py::arg("options"));
}
