// SPDX-License-Identifier: Apache-2.0
// flashgate release make: a signed release file from a HEX file, checked as inspect checks it;
// flashgate release show: what a release file holds, and whether this station would flash it
// (exit 0), or why not (exit 3).
#include <fstream>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/policy_options.h"
#include "image/file_text.h"
#include "image/hex_image_file.h"
#include "image/unit_overlay.h"
#include "image/text_encoding.h"
#include "platform/signature.h"
#include "platform/station.h"
#include "platform/utf8.h"
#include "release/release_file.h"
#include "release/semver.h"
#include "run/outcome_table.h"
#include "station/run_history.h"
#include "station/unit_data_description.h"

namespace flashgate::cli {
namespace {

// Makes signed release files and shows what one holds. RunMake checks the HEX file and any
// unit-data description, gathers them in a CReleaseManifest, has MakeRelease sign it and only then
// writes the result through WriteWhole. RunShow goes the other way: ReadRelease unpacks the file,
// the HEX text inside is loaded again, and the station policy decides whether it would be flashed
// here. The exit code of show carries that decision, so it can be used as a test in a script.
struct CMakeRequest {
  std::string hexPath;
  std::string product;
  std::string firmwareVersion;
  std::string hardware;  // "B,C"
  std::string note;
  std::string keyPath;
  std::string outPath;
  std::string unitDataPath;  // --unit-data: the fields a station may write into each unit
};

// Only show carries policy options: make does not ask what this station would accept.
struct CShowRequest {
  std::string path;
  CPolicyOptions policy;
};

// Splits at commas, trims spaces and drops empty parts. "B, C," gives "B" from index 0, then " C"
// from index 2, trimmed to "C", and last an empty part at index 5, the end of the text, which is
// left out. An empty result means the release fits any revision.
std::vector<std::string> Revisions(const std::string& list) {
  std::vector<std::string> revisions;
  std::size_t begin = 0;
  while (begin <= list.size() && !list.empty()) {
    const std::size_t comma = list.find(',', begin);
    // At the last part comma is npos; the length is then far too large, and substr cuts it at the
    // end of the text.
    std::string one = list.substr(begin, comma - begin);
    // For a part of nothing but spaces the search gives npos and this erases all of it. The next
    // line then gets npos + 1, which is 0, and has nothing left to erase.
    one.erase(0, one.find_first_not_of(' '));
    one.erase(one.find_last_not_of(' ') + 1);
    if (!one.empty()) revisions.push_back(one);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return revisions;
}

// Written whole or not at all: a half-written release must never be copied to a station.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
  // The partial file lies beside the target, in the same directory, so the rename moves it within
  // one file system and need not copy it.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(platform::PathFromUtf8(partial), std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test because buffered text may reach the disk only now: a full disk can
    // show up first at this call. A failed open is caught by the same test, as the stream is then
    // already in a failed state.
    out.close();
    if (!out) {
      error = fmt::format("{}: cannot be written", partial);
      return false;
    }
  }
  std::error_code failure;
  std::filesystem::rename(platform::PathFromUtf8(partial), platform::PathFromUtf8(path), failure);
  if (failure) {
    // The message is built before the clean-up, since remove writes its own result into the same
    // failure variable.
    error = fmt::format("{}: cannot be written: {}", path, failure.message());
    std::filesystem::remove(platform::PathFromUtf8(partial), failure);
    return false;
  }
  return true;
}

// Tests the arguments first, then the HEX file, then the unit data, and signs last, so a
// passphrase is not asked for when the input is going to be refused anyway. Nothing is written at
// outPath until the signature is made.
int RunMake(const CMakeRequest& request, const CCommonOptions& common) {
  COutput output(common.Output());
  if (!CSemVer::Parse(request.firmwareVersion)) {
    return FileCommandFailed(output, "release make", request.hexPath,
                  fmt::format("--firmware-version {}: not a Semantic Versioning 2.0.0 version such as 7.2.1 or "
                              "7.3.0-rc.1",
                              request.firmwareVersion),
                  kExitInvalidInput);
  }
  // required() only makes sure that the option was given; an empty text passed on purpose is
  // stopped here.
  if (request.product.empty()) return FileCommandFailed(output, "release make", request.hexPath, "--product: empty", kExitInvalidInput);
  CFileText text;
  std::string error;
  if (!text.Open(request.hexPath, error)) {
    return FileCommandFailed(output, "release make", request.hexPath, error, text.LocalFailure() ? kExitLocalFailure : kExitInvalidInput);
  }
  CHexImageFile hex;
  // LooksLikeRelease comes first, so for a release file the load is skipped and LastError stays
  // empty. The message below relies on that to tell a release file from a broken HEX file.
  if (LooksLikeRelease(text.Text()) || !hex.LoadFromMemory(text.Text(), request.hexPath)) {
    return FileCommandFailed(output, "release make", request.hexPath,
                  hex.LastError().empty() ? request.hexPath + ": a release file already, not a HEX file" : hex.LastError(),
                  kExitInvalidInput);
  }
  CReleaseManifest manifest;
  if (!request.unitDataPath.empty()) {
    // Checked against the HEX file as a station checks it, so that no station is sent a release
    // whose fields it must refuse.
    const auto description = LoadUnitDataDescription(request.unitDataPath, error);
    std::vector<CUnitPatch> placeholders;
    if (description) {
      for (const CUnitField& field : description->fields) {
        // The units' real values are not known yet, so zero bytes of the right length stand in,
        // enough to check each field's place. A 16-byte field at 0x9D07F020 is tested as
        // 0x9D07F020 to 0x9D07F02F.
        placeholders.push_back({field.name, field.address, std::vector<std::uint8_t>(field.Size(), 0)});
      }
    }
    // A description that could not be loaded stops the test before Check runs; either way the
    // reason is in error.
    if (!description || !CUnitOverlay::Check(hex, placeholders, error)) {
      return FileCommandFailed(output, "release make", request.hexPath, "--unit-data " + error, kExitInvalidInput);
    }
    // The canonical text goes into the manifest, not the file's own. Without --unit-data this
    // stays empty, and an empty text is what the rest of the code takes to mean no unit data.
    manifest.unitData = description->canonical;
  }
  manifest.product = request.product;
  manifest.hardware = Revisions(request.hardware);
  manifest.firmwareVersion = request.firmwareVersion;
  manifest.note = request.note;
  manifest.madeAt = UtcText(std::chrono::system_clock::now());
  manifest.madeBy = platform::UserName() + "@" + platform::HostName();
  // Only the file name is kept, so build/fw.hex is recorded as fw.hex and the maker's directories
  // stay out of the release. The path passes through the platform's conversions so that names
  // beyond ASCII survive.
  manifest.hexName = platform::PathToUtf8(platform::PathFromUtf8(request.hexPath).filename());
  manifest.hexText = std::string(text.Text());
  // Hashed from the manifest's own copy, so the digest belongs to exactly the text that the
  // release holds.
  manifest.hexSha256 = Sha256Hex(manifest.hexText);
  std::string release;
  CRelease made;
  if (!MakeRelease(manifest, request.keyPath, release, made, error)) {
    // Where the platform code cannot sign at all, no change to the input would help, so that
    // counts as a local failure; otherwise the key or the request is blamed.
    return FileCommandFailed(output, "release make", request.hexPath, error, platform::kCanSign ? kExitInvalidInput : kExitLocalFailure);
  }
  if (!WriteWhole(request.outPath, release, error)) return FileCommandFailed(output, "release make", request.hexPath, error, kExitLocalFailure);
  // In the JSON, unit_data is parsed again so that it appears as an object and not as a quoted
  // string, and is null when there is none. An empty hardware list is left out of the text but
  // stays an empty array in the JSON.
  output.Result(fmt::format("{}: release of {} for {} {}{}, signed by key {}", request.outPath, manifest.hexName,
                            manifest.product, manifest.firmwareVersion,
                            manifest.hardware.empty() ? "" : fmt::format(" (hardware {})", fmt::join(manifest.hardware, ", ")),
                            made.keyFingerprint),
                {{"command", "release make"},
                 {"file", request.outPath},
                 {"product", manifest.product},
                 {"firmware_version", manifest.firmwareVersion},
                 {"hardware", manifest.hardware},
                 {"hex_sha256", manifest.hexSha256},
                 {"release_key", made.keyFingerprint},
                 {"unit_data", manifest.unitData.empty() ? nlohmann::json() : nlohmann::json::parse(manifest.unitData)},
                 {"outcome", "valid"},
                 {"exit_code", kExitSuccess}});
  return kExitSuccess;
}

// The fields a release lets a station write, by name and place: "mac at 0x9D07F000 (mac, from
// pool mac), serial at 0x9D07F020 (text:16, the unit's serial)"; "none".
std::string UnitDataText(const CReleaseManifest& manifest) {
  if (manifest.unitData.empty()) return "none";
  std::string error;
  const auto description = ParseUnitDataDescription(manifest.unitData, error);
  // An unreadable description becomes part of the text instead of an error, so the rest of the
  // release can still be shown.
  if (!description) return "not readable here: " + error;
  std::vector<std::string> fields;
  for (const CUnitField& field : description->fields) {
    // A six-byte field called mac reads "mac at 0x9D07F000 (6 bytes, from pool mac)". Field and
    // pool names come from the release, so they go through Visible.
    fields.push_back(fmt::format("{} at 0x{:08X} ({} bytes, {})", Visible(field.name), field.address, field.Size(),
                                 field.FromUnit() ? "the unit's serial" : "from pool " + Visible(field.pool)));
  }
  return fmt::format("{}", fmt::join(fields, ", "));
}

// Stops early when the policy, the file, the release or its HEX text cannot be read. A refusal by
// the policy is handled differently: the contents are still shown in full, with the reason, and
// only the exit code and outcome say no.
int RunShow(const CShowRequest& request, const CCommonOptions& common) {
  COutput output(common.Output());
  std::string error;
  CStationPolicy policy;
  if (!LoadPolicy(request.policy, policy, error)) return FileCommandFailed(output, "release show", request.path, error, kExitInvalidInput);
  CFileText text;
  if (!text.Open(request.path, error)) {
    return FileCommandFailed(output, "release show", request.path, error, text.LocalFailure() ? kExitLocalFailure : kExitInvalidInput);
  }
  CRelease release;
  // The verdict below says "signature good" without testing again, so it rests on ReadRelease
  // having returned true.
  if (!ReadRelease(text.Text(), release, error)) {
    return FileCommandFailed(output, "release show", request.path, fmt::format("{}: release refused: {}", request.path, error),
                  kExitInvalidInput);
  }
  const CReleaseManifest& manifest = release.manifest;
  // What it holds is checked as inspect checks a HEX file: a release no station would flash is
  // not shown as good.
  CHexImageFile hex;
  if (!hex.LoadFromMemory(manifest.hexText, manifest.hexName)) {
    return FileCommandFailed(output, "release show", request.path,
                             fmt::format("{}: release refused: the HEX text it holds is not valid: {}", request.path,
                                         hex.LastError()),
                             kExitInvalidInput);
  }
  CReleaseInfo info;
  std::string why;
  // Two separate answers come back: whether this station would flash the release, and whether its
  // key is trusted here. A release can be admitted and still be shown as "not trusted here",
  // depending on the policy.
  const bool admitted = policy.Admit(&release, info, why);
  const std::string verdict =
      admitted ? fmt::format("signature good, by key {}, {}", release.keyFingerprint,
                             info.trusted ? "trusted here" : "not trusted here")
               : fmt::format("signature good, by key {}; refused here: {}", release.keyFingerprint, why);
  const std::string shown = fmt::format(
      "{}: release of {}\n"
      "product:          {}\n"
      "firmware version: {}\n"
      "hardware:         {}\n"
      "note:             {}\n"
      "made:             {} by {}\n"
      "HEX SHA-256:      {}\n"
      "unit data:        {}\n"
      "{}",
      // What its maker wrote is shown with its invisible characters spelled out: a file name's
      // escape sequences never reach the terminal.
      Visible(request.path), Visible(manifest.hexName), Visible(manifest.product), Visible(manifest.firmwareVersion),
      manifest.hardware.empty() ? "any revision" : Visible(fmt::format("{}", fmt::join(manifest.hardware, ", "))),
      manifest.note.empty() ? "-" : Visible(manifest.note), Visible(manifest.madeAt), Visible(manifest.madeBy),
      manifest.hexSha256, UnitDataText(manifest), Visible(verdict));
  // The JSON carries the manifest's texts as they are, escaped by the JSON library, whereas the
  // text above spells out invisible characters. Its exit_code must stay equal to the value
  // returned at the end.
  nlohmann::json json = {{"command", "release show"},   {"file", request.path},
                         {"product", manifest.product}, {"firmware_version", manifest.firmwareVersion},
                         {"hardware", manifest.hardware}, {"note", manifest.note},
                         {"made_at", manifest.madeAt},  {"made_by", manifest.madeBy},
                         {"hex_name", manifest.hexName}, {"hex_sha256", manifest.hexSha256},
                         {"release_key", release.keyFingerprint}, {"release_trusted", info.trusted},
                         {"release_sha256", release.manifestSha256},
                         {"unit_data", manifest.unitData.empty() ? nlohmann::json() : nlohmann::json::parse(manifest.unitData)},
                         {"outcome", admitted ? "valid" : "invalid_input"},
                         {"exit_code", admitted ? kExitSuccess : kExitInvalidInput}};
  if (!admitted) {
    // The reason key exists only for a refused release; readers should look at outcome first.
    json["reason"] = why;
    output.Error(fmt::format("{}: refused here: {}", Visible(request.path), Visible(why)));
  }
  output.Result(shown, json);
  return admitted ? kExitSuccess : kExitInvalidInput;
}

}  // namespace

// Sets up make and show under one parent that requires exactly one of them. Each has its own
// request, which the callback keeps alive through its shared pointer; the callback runs after
// parsing, when the request is filled.
void AddReleaseCommand(CLI::App& app, CCommonOptions& common, int& exitCode) {
  CLI::App* release = app.add_subcommand("release", "Make a signed release file from a HEX file, or show and check one");
  release->require_subcommand(1);
  auto make = std::make_shared<CMakeRequest>();
  CLI::App* makeCommand = release->add_subcommand("make", "Make a signed release file (ECDSA P-256) from a HEX file");
  makeCommand->add_option("FILE", make->hexPath, "the Intel HEX file, checked as inspect checks it")->required();
  makeCommand->add_option("--product", make->product, "what it is for (KT84LINK)")->required();
  makeCommand->add_option("--firmware-version", make->firmwareVersion, "its version, Semantic Versioning 2.0.0 (7.2.1)")
      ->required();
  makeCommand->add_option("--hardware", make->hardware, "the hardware revisions it fits, with commas (B,C); default: any");
  makeCommand->add_option("--note", make->note, "a note for whoever flashes it");
  makeCommand->add_option("--key", make->keyPath,
                          "the private key (PEM, prime256v1); one with a passphrase asks for it at the terminal")->type_name("FILE")
      ->required();
  makeCommand->add_option("-o,--output", make->outPath, "the release file to write")->type_name("FILE")->required();
  makeCommand->add_option("--unit-data", make->unitDataPath,
                          "a unit-data description (JSON): the fields a station may write into each unit; the "
                          "release is then of format version 2, which older stations do not read")->type_name("FILE");
  makeCommand->add_flag("--json", common.json, "the result as one JSON line");
  // RunMake's result goes out through exitCode, as CLI11 callbacks return nothing.
  makeCommand->callback([make, &common, &exitCode] { exitCode = RunMake(*make, common); });

  auto show = std::make_shared<CShowRequest>();
  CLI::App* showCommand = release->add_subcommand("show", "Show what a release file holds, and whether this station flashes it");
  showCommand->add_option("FILE", show->path, "the release file")->required();
  AddPolicyOptions(*showCommand, show->policy);
  showCommand->add_flag("--json", common.json, "the result as one JSON line");
  showCommand->callback([show, &common, &exitCode] { exitCode = RunShow(*show, common); });
}

}  // namespace flashgate::cli
