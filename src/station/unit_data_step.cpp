// SPDX-License-Identifier: Apache-2.0
#include "station/unit_data_step.h"

#include <algorithm>

#include <fmt/format.h>

#include "image/unit_overlay.h"
#include "sequence/program_sequence.h"

namespace flashgate {
namespace {

// A double has 53 bits of precision, so whole numbers up to 2^53 are held exactly, while 2^53 + 1
// would round to its neighbour. Apply marks a value as a number only below this limit.
constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;

// The pointer is into the vector given, so it holds only while that vector is unchanged; null
// where no pool has the name.
const CPool* PoolNamed(const std::vector<CPool>& pools, const std::string& name) {
  const auto found = std::find_if(pools.begin(), pools.end(), [&](const CPool& pool) { return pool.name == name; });
  return found == pools.end() ? nullptr : &*found;
}

// A field's bytes for a value recorded for the unit, where they fit it.
std::optional<std::vector<std::uint8_t>> Encoded(const CUnitField& field, const CUnitValue& value) {
  std::vector<std::uint8_t> bytes;
  std::string ignored;
  // A value recorded under an earlier description may not fit the field's present format. It then
  // has no bytes to compare with the device, so the reason is dropped and the caller passes over
  // the value.
  if (!EncodeValue(field, value.value, bytes, ignored)) return std::nullopt;
  return bytes;
}

// The release's own product comes before the station's. Both the unit's key and the product stored
// with a taken value come from here, so the two agree.
std::string ProductOf(const CDeviceResult& result, const CUnitDataOptions& options) {
  return result.release.product.empty() ? options.product : result.release.product;
}

}  // namespace

// Stops at the first target without a unit. Rows are counted from 1 for the reader: with the
// second of three empty, the text names row 2. A single target gets words about --unit instead of
// a row.
std::string UnitlessTarget(const std::vector<CTarget>& targets) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].unit.empty()) continue;
    return targets.size() == 1
               ? fmt::format("--unit-data needs the unit's serial (--unit) for {}: its values are the unit's own",
                             targets[i].text)
               : fmt::format("--unit-data needs a serial on every row of the list: row {} ({}) has none", i + 1,
                             targets[i].text);
  }
  return {};
}

// The file and the pools are kept by reference, so both must outlive the step; the description and
// the options are its own.
CUnitDataStep::CUnitDataStep(CUnitDataDescription description, const CHexImageFile& file, CPoolStore& pools, CUnitDataOptions options)
    : m_description(std::move(description)), m_file(file), m_pools(pools), m_options(std::move(options)) {}

// The checks go from the description against the file, to reading the pools, to each field against
// its pool. The error's kind is set before each stage, so a failure only has to fill in the
// detail, and the error is cleared at the end because the kind was set even where nothing failed.
std::unique_ptr<CUnitDataStep> CUnitDataStep::Prepare(CUnitDataDescription description, const CHexImageFile& file, CPoolStore& pools,
                                                      CUnitDataOptions options, CStationError& error) {
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<CUnitDataStep> step(new CUnitDataStep(std::move(description), file, pools, std::move(options)));
  std::vector<CUnitPatch> placeholders;
  for (const CUnitField& field : step->m_description.fields) {
    // No unit is known yet, so zeros of each field's full size are used to check the places
    // against the file.
    placeholders.push_back({field.name, field.address, std::vector<std::uint8_t>(field.Size(), 0)});
  }
  error.kind = EErrorKind::Usage;
  if (!CUnitOverlay::Check(file, placeholders, error.detail)) {
    error.detail = "--unit-data: " + error.detail;
    return nullptr;
  }
  error.kind = EErrorKind::History;
  if (!pools.Pools(step->m_known, error.detail)) return nullptr;
  error.kind = EErrorKind::Usage;
  for (const CUnitField& field : step->m_description.fields) {
    if (field.FromUnit()) continue;
    const CPool* pool = PoolNamed(step->m_known, field.pool);
    // With the pool not seen there is no kind or range to compare, so the checks below are passed
    // over as well.
    if (pool == nullptr && step->m_options.poolsAsLastSeen) continue;
    if (pool == nullptr) {
      error.detail = fmt::format("--unit-data: field {} takes from pool {}, which {} do not hold: flashgate pool add "
                                 "{} --first V --last V makes it",
                                 field.name, field.pool, step->m_options.poolsName, field.pool);
      return nullptr;
    }
    if (pool->kind != KindFor(field)) {
      error.detail = fmt::format("--unit-data: field {} is {} and takes a {}, but pool {} holds {}s", field.name,
                                 field.format == EFieldFormat::Mac ? "a MAC" : "a number",
                                 PoolKindName(KindFor(field)), pool->name, PoolKindName(pool->kind));
      return nullptr;
    }
    // The first comparison must come first: it keeps the unsigned subtraction from wrapping. The
    // second asks for room for a whole block starting at the pool's last value. For text:3 the
    // largest value is 999, so a pool ending at 998 passes with a count of 2 (1 is not more than
    // 1) and is refused with a count of 4 (3 is more than 1). The count must be at least 1, or
    // count - 1 would wrap; the parser refuses 0.
    if (pool->last > LargestValue(field) || field.count - 1 > LargestValue(field) - pool->last) {
      error.detail = fmt::format("--unit-data: field {} ({} bytes) cannot hold every value of pool {} (up to {})",
                                 field.name, field.Size(), pool->name, ShowValue(pool->kind, pool->last));
      return nullptr;
    }
  }
  error = {};
  return step;
}

// The unit's value from each pool: new ones taken for a program, the recorded ones otherwise.
std::optional<CUnitRefusal> CUnitDataStep::Values(const CDeviceResult& result, const std::string& key,
                                                  std::vector<CUnitValue>& values, std::vector<CUnitValue>& recorded,
                                                  std::vector<CUnitValue>& superseded) {
  std::string error;
  // Both are read before anything is taken, for a verify as for a program, because Apply needs
  // them for the CRCs it accepts from the device.
  if (!m_pools.Recorded(key, recorded, error) || !m_pools.Superseded(key, superseded, error)) {
    return CUnitRefusal{"unit data: " + error, ERunOutcome::LocalFailure};
  }
  // Only a program in Reflash mode may take values; any other command or mode falls through to the
  // recorded ones and spends nothing.
  const bool takes = m_options.command == ECommand::Program && m_options.mode == EProgramMode::Reflash;
  std::vector<CUnitValue> asked;
  for (const CUnitField& field : m_description.fields) {
    if (field.FromUnit()) continue;
    if (takes) {
      CUnitValue one;
      one.pool = field.pool;
      one.count = field.count;
      one.unitKey = key;
      one.unit = TrimmedUnit(result.unit);
      one.product = ProductOf(result, m_options);
      one.field = field.name;
      one.station = m_options.station;
      // Requests are gathered first and go to the store in a single call, after every field has
      // been looked at.
      asked.push_back(std::move(one));
      continue;
    }
    // Matched by pool and not by field name, so a renamed field still finds its value. This is
    // unambiguous because the parser refuses two fields from one pool.
    const auto mine = std::find_if(recorded.begin(), recorded.end(), [&](const CUnitValue& v) { return v.pool == field.pool; });
    if (mine == recorded.end()) {
      return CUnitRefusal{fmt::format("no unit data recorded for {} (pool {}): it was never programmed with these "
                                      "values, so what it should hold cannot be told",
                                      result.unit, field.pool),
                          ERunOutcome::InvalidInput};
    }
    // Apply reads values by position, so there must be one for each pool field, in the
    // description's order.
    values.push_back(*mine);
  }
  if (!takes) return std::nullopt;
  // The values have to come back in the order asked, since Apply pairs them with the fields by
  // position.
  switch (m_pools.Take(asked, values, error)) {
    case ETake::Taken: break;
    case ETake::Exhausted:
    case ETake::NoPool:
      return CUnitRefusal{fmt::format("unit {}: {}; nothing was sent", result.unit, error), ERunOutcome::LocalFailure};
    case ETake::Failed:
      return CUnitRefusal{fmt::format("unit {}: its values cannot be had: {}; nothing was sent", result.unit, error),
                          ERunOutcome::LocalFailure};
  }
  return std::nullopt;
}

// Works in a fixed order: check the serial, get the values, encode the fields, build the overlay,
// then fill in the CRCs that need it. Moving Values ahead of the first loop would spend pool
// values on a unit whose serial does not fit.
std::optional<CUnitRefusal> CUnitDataStep::Apply(CDeviceResult& result) {
  std::vector<CUnitPatch> patches;
  std::string error;
  // The serial is checked before any value is taken: no value goes to a unit refused after.
  std::string serial = TrimmedUnit(result.unit);
  for (const CUnitField& field : m_description.fields) {
    if (!field.FromUnit()) continue;
    std::vector<std::uint8_t> bytes;
    // The bytes are thrown away; only whether the serial fits matters here.
    if (!EncodeText(field, serial, bytes, error)) {
      return CUnitRefusal{fmt::format("unit {}: {}; nothing was sent", result.unit, error), ERunOutcome::InvalidInput};
    }
  }
  const std::string key = UnitKey(ProductOf(result, m_options), result.unit);
  std::vector<CUnitValue> values;
  std::vector<CUnitValue> recorded;
  std::vector<CUnitValue> superseded;
  if (auto refusal = Values(result, key, values, recorded, superseded)) return refusal;
  // A unit is its serial whatever its case: the one it was first recorded with is the one its
  // flash holds, so a label scanned in another case finds the same bytes.
  if (!recorded.empty()) serial = recorded.front().unit;
  // Encoded again because the serial may just have been replaced by its recorded spelling. These
  // patches go in ahead of the pool fields' ones, so the list is not in the description's order.
  for (const CUnitField& field : m_description.fields) {
    if (!field.FromUnit()) continue;
    CUnitPatch patch{field.name, field.address, {}};
    if (!EncodeText(field, serial, patch.bytes, error)) {
      return CUnitRefusal{fmt::format("unit {}: {}; nothing was sent", result.unit, error), ERunOutcome::InvalidInput};
    }
    patches.push_back(std::move(patch));
  }
  auto run = std::make_shared<CUnitData>();
  run->rewrite = m_options.rewrite;
  run->refusal = fmt::format("{} holds other unit data than the history records: another unit with this label?",
                             result.unit);
  // Counts pool fields only. For mac (pool), serial (unit), number (pool), the mac reads
  // values[0], the serial reads none and the number reads values[1].
  std::size_t next = 0;
  for (const CUnitField& field : m_description.fields) {
    CUnitValueText shown{field.name, serial, false};
    // The top bit of the address is set for the check: 0x1D07F000 becomes 0x9D07F000, and an
    // address that has the bit already is unchanged. The CRC stays 0 until the overlay is built.
    CUnitDataCheck check{field.name, {field.address | 0x80000000u, static_cast<std::uint32_t>(field.Size()), 0}, {}};
    if (!field.FromUnit()) {
      const CUnitValue& value = values[next++];
      CUnitPatch patch{field.name, field.address, {}};
      if (!EncodeValue(field, value.value, patch.bytes, error)) {
        return CUnitRefusal{fmt::format("unit {}: {}; nothing was sent", result.unit, error), ERunOutcome::InvalidInput};
      }
      patches.push_back(std::move(patch));
      const EPoolKind kind = KindFor(field);
      // A text field holds plain decimal digits, so it is shown as those digits whatever its
      // pool's way of showing a value.
      shown.text = field.format == EFieldFormat::Text ? std::to_string(value.value) : ShowValue(kind, value.value);
      shown.number = kind == EPoolKind::Number && field.format != EFieldFormat::Text && value.value < kExactInDouble;
      // Values the unit was given earlier for this field (another pool, before a change of the
      // description) are its own too.
      for (const CUnitValue& earlier : recorded) {
        // A value from the field's present pool is left out here; the one being written gets its
        // CRC at the end.
        if (earlier.field != field.name || earlier.pool == field.pool) continue;
        if (const auto bytes = Encoded(field, earlier)) {
          check.accepted.push_back(CUnitOverlay::PatchCrc({field.name, field.address, *bytes}));
        }
      }
      // So are values it was given that the line then refused (history --conflicts): it is
      // being programmed again for them.
      for (const CUnitValue& refused : superseded) {
        // The pool is not compared here, unlike above: a refused value counts even if it came from
        // the pool in use now.
        if (refused.field != field.name) continue;
        if (const auto bytes = Encoded(field, refused)) {
          check.accepted.push_back(CUnitOverlay::PatchCrc({field.name, field.address, *bytes}));
        }
      }
    }
    // A blank field is accepted for every field, serial or pool, so a device with no unit data yet
    // is not taken for another unit.
    check.accepted.push_back(CUnitOverlay::BlankCrc(field.Size()));
    result.unitData.push_back(std::move(shown));
    run->checks.push_back(std::move(check));
  }
  run->overlay = CUnitOverlay::Build(m_file, patches, error);
  if (!run->overlay) return CUnitRefusal{"unit data: " + error, ERunOutcome::InvalidInput};
  // Each check's own CRC: the field's bytes as this run writes them.
  for (CUnitDataCheck& check : run->checks) {
    // Found by name because patches and checks are in different orders. Each field made one of
    // both and the parser refuses repeated names, so the search is relied on to find exactly one
    // and its result is used without a test.
    const auto patch = std::find_if(run->overlay->Patches().begin(), run->overlay->Patches().end(),
                                    [&](const CUnitPatch& p) { return p.name == check.name; });
    check.range.crc = CUnitOverlay::PatchCrc(*patch);
    // Put in front, so the list starts with the bytes this run writes, followed by earlier values,
    // refused ones and blank.
    check.accepted.insert(check.accepted.begin(), check.range.crc);
  }
  // Set only once nothing more can refuse, so a refused result is given no run.
  result.range = run->overlay->Range();
  result.report.unitCrc = run->overlay->Range().crc;
  result.unitRun = std::move(run);
  return std::nullopt;
}

}  // namespace flashgate
