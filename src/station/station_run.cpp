// SPDX-License-Identifier: Apache-2.0
#include "station/station_run.h"

#include <cstdlib>

#include <fmt/format.h>

#include "history/central_history.h"
#include "history/history_store.h"
#include "history/station_pools.h"
#include "station/downgrade_check.h"
#include "station/unit_lock.h"

namespace flashgate {
namespace {

// How many units' values the station holds reserved: --reserve, else FLASHGATE_RESERVE
// (a number, or "on" for the usual 32), else none. False with why where the variable is not
// one of those.
bool ReserveUnits(const CStationRequest& request, std::uint64_t& units, std::string& error) {
  // A request that is given stands even when it is 0, so --reserve 0 overrides whatever the
  // variable says.
  units = request.reserve.value_or(0);
  const char* variable = std::getenv("FLASHGATE_RESERVE");
  if (request.reserve || variable == nullptr || *variable == '\0') return true;
  const std::string text = variable;
  if (text == "on") {
    units = kDefaultReserve;
    return true;
  }
  // units is still 0 here, since a given request has returned above.
  if (text == "off" || text == "0") return true;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  // strtoull alone would accept leading spaces and a sign, and would wrap -1 to a huge number, so
  // the text must be digits only. A number too large for the type comes back as the largest value
  // and fails the limit: 500 passes, 5k and 100001 do not.
  if (*end == '\0' && text.find_first_not_of("0123456789") == std::string::npos && parsed <= 100000) {
    units = parsed;
    return true;
  }
  error = fmt::format("FLASHGATE_RESERVE is {:?}: give a number of units (1 to 100000), on (32) or off", text);
  return false;
}

}  // namespace

CStationRun::CStationRun(CStationRequest request) : m_request(std::move(request)) {}
CStationRun::~CStationRun() = default;

// The order of the steps matters. PrepareHistory settles m_recorded and the path, PrepareFirmware
// loads with m_recorded and sets the release, and PrepareUnitData needs the targets, the history
// and the file together. The first step that fails ends it with a null pointer.
std::unique_ptr<CStationRun> CStationRun::Prepare(CStationRequest request, CStationError& error) {
  std::unique_ptr<CStationRun> run(new CStationRun(std::move(request)));
  // Clears what an earlier call left. After a success error is still not blank: it names the file
  // and a lone device, and its kind may have been set, so callers must go by the returned pointer.
  error = {};
  error.file = run->m_request.file;
  if (!run->PrepareTargets(error) || !run->PrepareHistory(error) || !run->PrepareFirmware(error) ||
      !run->PrepareUnitData(error)) {
    return nullptr;
  }
  run->PrepareDowngradeCheck();
  return run;
}

void CStationRun::Note(const std::string& text) const {
  if (m_request.note) m_request.note(text);
}

// Targets already parsed win over every other way of naming devices. Next comes devicesList, which
// goes with neither addresses nor a list file; without it ParseTargets reads those two.
bool CStationRun::PrepareTargets(CStationError& error) {
  const CStationRequest& r = m_request;
  if (r.targets) {
    m_targets = *r.targets;
  } else if (!r.devicesList.empty()) {
    if (!r.devices.empty() || !r.devicesFile.empty() || !AddTargetList(r.devicesList, "devices", m_targets, error.detail)) {
      // A mixed request stops the || before AddTargetList runs, so detail is still empty and gets
      // these words.
      if (error.detail.empty()) error.detail = "give the devices one way: a list, or addresses and a list file";
      error.kind = EErrorKind::Usage;
      return false;
    }
  } else if (auto parsed = ParseTargets(r.devices, r.devicesFile, error.detail, r.unit)) {
    m_targets = std::move(*parsed);
  } else {
    error.kind = EErrorKind::Usage;
    if (r.devices.size() == 1) error.device = r.devices.front();
    return false;
  }
  // Lets a failure in a later step name the device, where there is just one.
  if (m_targets.size() == 1) error.device = m_targets.front().text;
  return true;
}

// Info changes nothing on a unit: it is not recorded. A build without a history records nothing,
// unless the history is required: then it says why nothing can be sent.
bool CStationRun::PrepareHistory(CStationError& error) {
  const CStationRequest& r = m_request;
  // Later steps go by this flag for loading the file, the downgrade check, unit data and the
  // recording hooks in Begin. noHistory wins over requireHistory: with both set nothing is
  // recorded and nothing fails here.
  m_recorded = (kHistoryBuilt || r.requireHistory) && !r.noHistory && r.command != ECommand::Info;
  m_historyPath = r.historyPath.empty() ? DefaultHistoryPath() : r.historyPath;
  // An owner's outbox goes on after this run, while m_ownOutbox is finished in FinishLineHistory.
  // Whether the owner gave one also decides below if an unusable line address is fatal and how
  // errors are worded.
  m_outbox = r.outbox != nullptr ? r.outbox : &m_ownOutbox;
  CCentralSender* sender = nullptr;
  if (m_recorded) {
    const std::string address = CentralHistoryAddress(r.historyUrl);
    std::string why;
    sender = m_outbox->Use(m_historyPath, address, why);
    // A null sender counts as a failure only when an address was given and a reason came back;
    // otherwise the run just has no line history.
    if (!address.empty() && sender == nullptr && !why.empty()) {
      // A command names the line's history for this run: one it cannot use is its mistake. A
      // window's is a setting, which the log tells of once.
      if (r.outbox == nullptr) {
        error.kind = EErrorKind::LineHistory;
        error.detail = fmt::format("{}: {}; nothing was sent", r.historyUrl.empty() ? "FLASHGATE_HISTORY_URL" : "--history-url", why);
        return false;
      }
      Note("history: the line's history is not used: " + why);
    }
  }
  // Made even when nothing is recorded; it is then left unopened, and Begin passes none of its
  // calls to the run.
  m_history = std::make_unique<CRunHistory>(m_historyPath, r.requireHistory, r.warn ? r.warn : [](const std::string&) {},
                                            sender);
  std::string why;
  // Open fails only where the history is required; otherwise it has warned, and the run goes on.
  if (m_recorded && !m_history->Open(why)) {
    error.kind = EErrorKind::History;
    error.detail = r.outbox == nullptr
                       ? "history: " + why + "; --require-history: nothing was sent"
                       : "the run history cannot be written, and every unit must be recorded here: " + why;
    return false;
  }
  return true;
}

bool CStationRun::PrepareFirmware(CStationError& error) {
  const CStationRequest& r = m_request;
  if (!SendsFile(r.command)) return true;
  // The owner's file is pointed to, not copied, so it must outlive this run. Its release is taken
  // as given, and no policy is read for it here.
  if (r.loadedFile != nullptr) {
    m_file = r.loadedFile;
    m_release = r.loadedRelease;
    return true;
  }
  CStationPolicy policy;
  if (!policy.LoadWithEnvironment(r.trust, r.product, r.hardware, error.detail)) {
    error.kind = EErrorKind::Release;
    return false;
  }
  m_load = LoadFirmware(r.file, m_recorded, &policy);
  if (!m_load.ok) {
    // This computer's failure is asked about first, then a refused release; what is left is put
    // down to the file.
    error.kind = m_load.localFailure ? EErrorKind::Internal : m_load.releaseRefused ? EErrorKind::Release : EErrorKind::File;
    error.detail = m_load.error;
    return false;
  }
  // Points into this object's own m_load, so the object must stay where it is; Prepare hands it
  // out by unique_ptr.
  m_file = &m_load.file;
  m_release = m_load.release;
  return true;
}

// Never stops a run: where the check cannot be made a note says so, m_checkDowngrade is not set,
// and RefuseUnit skips the check.
void CStationRun::PrepareDowngradeCheck() {
  const CStationRequest& r = m_request;
  if (!m_release.IsRelease() || r.command != ECommand::Program || r.allowDowngrade) return;
  // Asked before m_recorded, which is false by now in such a build too, so that the note does not
  // blame --no-history.
  if (!kHistoryBuilt) {
    return Note("this build keeps no history, so it cannot tell whether a unit had a higher firmware version: no "
                "downgrade check was made");
  }
  if (!m_recorded) return Note("--no-history: no downgrade check could be made");
  m_checkDowngrade = true;
  if (const std::string unnamed = NoDowngradeCheckText(m_targets); !unnamed.empty()) Note(unnamed);
}

// Unit data is the station's to keep: its pools are in the station's history, and every unit
// must be named, since its values are its own for ever.
bool CStationRun::PrepareUnitData(CStationError& error) {
  const CStationRequest& r = m_request;
  std::string path = r.unitDataPath;
  const char* name = "--unit-data";
  // The variable counts only for commands that send a file, so a station that sets it can still
  // run reset or info. The option itself, given with such a command, is refused below.
  if (path.empty() && SendsFile(r.command)) {
    const char* variable = std::getenv("FLASHGATE_UNIT_DATA");
    path = variable != nullptr ? variable : "";
    // name follows the source of the path, so that the errors below blame the option or the
    // variable, whichever was used.
    name = "FLASHGATE_UNIT_DATA";
  }
  // A release that names its unit data is written with it, named or not.
  const bool fromRelease = !m_release.unitData.empty() && SendsFile(r.command);
  // Holds for the usage failures that follow; a branch that fails for another reason overwrites
  // it.
  error.kind = EErrorKind::Usage;
  // Only the option is refused: FLASHGATE_RESERVE is not read unless a line's history is in use,
  // so it may stay set on any station.
  if (path.empty() && !fromRelease && r.reserve) {
    error.detail = "--reserve goes with --unit-data: it holds values of the description's pools";
    return false;
  }
  if (path.empty() && !fromRelease) return true;
  if (!SendsFile(r.command)) {
    error.detail = "--unit-data is for program and verify";
    return false;
  }
  auto description = path.empty() ? std::optional<CUnitDataDescription>() : LoadUnitDataDescription(path, error.detail);
  if (!path.empty() && !description) {
    error.detail = fmt::format("{} {}", name, error.detail);
    return false;
  }
  // After this succeeds description holds a value, loaded from the path or put in from the
  // release, and the code below relies on that when it dereferences it.
  if (!ReleaseUnitData(description, name, error.detail)) return false;
  if (path.empty()) name = "the release's unit data";
  if (!m_recorded || !kHistoryBuilt) {
    error.detail = fmt::format("{}: unit data needs the station's history, which holds its pools and each unit's "
                               "values{}",
                               name, kHistoryBuilt ? ": it cannot go with --no-history" : std::string(": ") + kNoHistoryText);
    return false;
  }
  if (const std::string unitless = UnitlessTarget(m_targets); !unitless.empty()) {
    error.detail = unitless;
    return false;
  }
  // A store of its own on the same file that m_history uses. Here a failed open is fatal even
  // without --require-history.
  m_poolHistory = std::make_unique<CHistoryStore>();
  if (!m_poolHistory->Open(m_historyPath, error.detail)) {
    error.kind = EErrorKind::History;
    error.detail = "history: " + error.detail + "; unit data needs it: nothing was sent";
    return false;
  }
  m_stationPools = std::make_unique<CStationPools>(*m_poolHistory);
  CPoolStore* pools = m_stationPools.get();
  // A station that sends to a line's history takes the line's values, never its own.
  if (const std::string address = CentralHistoryAddress(r.historyUrl); !address.empty()) {
    auto line = std::make_unique<CCentralHistory>();
    std::string why;
    // A line that cannot be reached does not end the preparation: CLineUnitValues gets a null
    // store and the reason, and the note below tells what can still be programmed.
    if (!line->OpenForWriting(address, why)) line.reset();
    CLineReserve reserve;
    if (!ReserveUnits(r, reserve.units, error.detail)) return false;
    reserve.station = m_poolHistory->StationIdentity();
    m_linePools = std::make_unique<CLineUnitValues>(*m_poolHistory, *m_stationPools, std::move(line), why, reserve);
    if (!m_linePools->Online()) Note("unit data: " + std::string(kLineUnreachableText) + " (" + why + "): only units "
                                     "whose values this station keeps can be programmed until it answers");
    pools = m_linePools.get();
  }
  if (!m_linePools && r.reserve) {
    error.detail = "--reserve is for a station that sends to a line's history: a station's own pools need no "
                   "reservation";
    return false;
  }
  const bool line = m_linePools != nullptr;
  CUnitDataOptions options;
  options.command = r.command;
  options.mode = r.mode;
  options.rewrite = r.rewriteUnitData;
  // The variable fills in only for an empty product. It is tested for null first, because a
  // std::string must not be made from a null pointer.
  options.product = r.product.empty() && std::getenv("FLASHGATE_PRODUCT") != nullptr ? std::getenv("FLASHGATE_PRODUCT")
                                                                                     : r.product;
  options.station = m_poolHistory->StationIdentity();
  if (line) {
    options.poolsName = m_linePools->Online() ? "the line's pools" : "the line's pools as this station last saw them";
    options.poolsAsLastSeen = !m_linePools->Online();
  }
  // Gathered now because description is moved away in the next step. A field whose value comes
  // from the unit takes nothing from a pool and is left out.
  std::vector<std::pair<std::string, std::uint32_t>> taken;
  for (const CUnitField& field : description->fields) {
    if (!field.FromUnit()) taken.emplace_back(field.pool, field.count);
  }
  m_unitData = CUnitDataStep::Prepare(std::move(*description), *m_file, *pools, std::move(options), error);
  // Start waits until the step has been prepared, so a description that is refused does not set
  // the line's pools going.
  if (m_unitData && line) {
    for (const std::string& note : m_linePools->Start(taken)) Note(note);
  }
  return m_unitData != nullptr;
}

// The release's description wins: one named beside it must be the same; one named beside a
// trusted release that carries none is refused, since that release allows no unit data.
bool CStationRun::ReleaseUnitData(std::optional<CUnitDataDescription>& description, const char* name,
                                  std::string& error) const {
  // Only a release marked trusted can rule out unit data by carrying none. For a plain file, or a
  // release without that mark, the description that was named stands.
  if (m_release.unitData.empty()) {
    if (!m_release.IsRelease() || !m_release.trusted) return true;
    error = fmt::format("{}: release {} carries no unit-data description, so it allows no unit data; a release made with "
                        "release make --unit-data names the fields a station may write",
                        name, ReleaseText(m_release));
    return false;
  }
  auto carried = ParseUnitDataDescription(m_release.unitData, error);
  if (!carried) {
    error = fmt::format("release {}: its unit-data description: {}", ReleaseText(m_release), error);
    return false;
  }
  // The two are held against each other by canonical, so that is what must be equal. After a match
  // the release's own still takes the place of the one named.
  if (description && description->canonical != carried->canonical) {
    error = fmt::format("{} is not the unit-data description release {} carries: the release's is the one written; "
                        "leave {} out or give the same",
                        name, ReleaseText(m_release), name);
    return false;
  }
  description = std::move(carried);
  return true;
}

// A device's turn, after its lock: a lower firmware version than its unit got (unless the owner
// allows it), then its unit data, then the owner's per-unit step.
std::optional<CUnitRefusal> CStationRun::RefuseUnit(CDeviceResult& result) const {
  if (m_checkDowngrade) {
    std::optional<CHigherVersion> higher;
    std::optional<CUnitRefusal> refusal = DowngradeRefusal(m_historyPath, result, &higher);
    // The owner is asked only when there is a higher version to show; a refusal without one
    // stands, whatever the owner might answer.
    const bool asked = refusal && higher && m_request.confirmDowngrade;
    // confirmDowngrade is called only when asked is true. A yes drops the refusal and the unit
    // goes on to its unit data; a no returns it.
    if (refusal && !(asked && m_request.confirmDowngrade(result, *higher))) return refusal;
  }
  if (m_unitData) {
    // A unit refused for its version has returned by now, so no unit data is applied for it.
    if (auto refusal = m_unitData->Apply(result)) return refusal;
  }
  return m_request.prepareUnit ? m_request.prepareUnit(result) : std::nullopt;
}

// The hooks in the plan capture this, so the object must live as long as the driver calls them.
void CStationRun::Begin(CRunReporter& reporter) {
  const CStationRequest& r = m_request;
  CRunPlan plan;
  plan.command = r.command;
  plan.targets = m_targets;
  plan.file = m_file;
  plan.release = m_release;
  plan.timing = r.timing;
  // Times that the owner gave win. The history's are read once, before the driver exists, so no
  // row of this run is among them.
  if (m_recorded && !plan.timing.remembered) plan.timing.remembered = m_history->AnswerSamples();
  plan.mode = r.mode;
  plan.verifyBlocks = r.verifyBlocks;
  plan.jobs = r.jobs;
  plan.program = r.program;
  plan.progressPeriod = r.progressPeriod;
  plan.prepareLink = r.prepareLink;
  plan.claimUnit = UnitClaim(r.command, r.program);
  plan.refuseUnit = [this](CDeviceResult& result) { return RefuseUnit(result); };
  if (m_recorded) {
    // Asked for once and copied into both hooks, so each device's rows carry the same hash. It is
    // empty where the command sends no file.
    const std::string sha256 = m_file != nullptr ? m_file->Sha256() : std::string();
    plan.admit = [this, sha256](const CDeviceResult& result, std::string& why) { return m_history->Started(result, sha256, why); };
    // Ended's answer can be dropped, since it leaves what went wrong in the result itself.
    plan.recordEnd = [this, sha256](CDeviceResult& result) { m_history->Ended(result, sha256); };
  }
  m_driver = std::make_unique<CRunDriver>(std::move(plan), reporter);
}

// Before Begin there is no driver: Step gives false, and Cancel does nothing and is not remembered
// for a later Begin.
bool CStationRun::Step(std::chrono::milliseconds wait) { return m_driver != nullptr && m_driver->Step(wait); }

void CStationRun::Cancel(int exitStatus) {
  if (m_driver) m_driver->Cancel(exitStatus);
}

// Before Begin the reference is to an empty member, so it stays valid as long as this object does.
const CRunSummary& CStationRun::Summary() const { return m_driver ? m_driver->Summary() : m_noSummary; }
const std::vector<CDeviceResult>& CStationRun::Results() const { return m_driver ? m_driver->Results() : m_noResults; }

std::optional<std::size_t> CStationRun::FinishLineHistory(std::chrono::milliseconds bound) {
  // m_unsent is an optional within an optional: the outer one says that the answer is settled, the
  // inner one is the count, which may be unknown. A second call gives the first answer without
  // waiting again.
  if (m_unsent) return *m_unsent;
  if (m_outbox != &m_ownOutbox) {
    // A kept outbox goes on sending after the run: what waits is what its last send left.
    m_unsent = std::optional<std::size_t>();
    return *m_unsent;
  }
  const std::optional<CCentralSender::CLeft> left = m_ownOutbox.Finish(bound);
  if (left && !left->text.empty()) Note("history: " + left->text);
  // Both branches give an optional count, so the outer optional is set even when the count is
  // unknown, and the return below may dereference it.
  m_unsent = left ? std::optional<std::size_t>(left->unsent) : std::nullopt;
  return *m_unsent;
}

}  // namespace flashgate
