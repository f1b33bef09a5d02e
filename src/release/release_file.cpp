// SPDX-License-Identifier: Apache-2.0
#include "release/release_file.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "checksum/sha256.h"
#include "platform/signature.h"
#include "release/semver.h"

namespace flashgate {
namespace {

using nlohmann::json;

// Two lower-case digits for each byte, leading zero kept (0x0A becomes "0a"), which is the form
// FromHex takes back.
std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

// Lower-case hex digits only: an upper-case digit would be another file with the same meaning.
bool FromHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
  // An odd length would leave half a byte, and the loop below would read text[i + 1] past the last
  // digit. Empty text passes and gives no bytes.
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1); };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    // On false, bytes keeps what was decoded before the bad pair, so the caller must drop it. A
    // good pair such as "3f" gives 3 * 16 + 15 = 63.
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Compact, keys in order, UTF-8 as it is: the one form a release is written in.
std::string Canonical(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); }

// MakeRelease writes this number both in the manifest and in the file around it. ReadManifest
// refuses a file where the two differ.
int FormatVersion(const CReleaseManifest& manifest) {
  return manifest.unitData.empty() ? kReleaseFormatVersion : kReleaseUnitDataFormatVersion;
}

// The order of the keys here does not matter: nlohmann::json keeps an object's keys sorted, and
// Canonical writes them that way.
json ManifestJson(const CReleaseManifest& manifest) {
  json value = {{"format_version", FormatVersion(manifest)}, {"product", manifest.product},
                {"hardware", manifest.hardware},             {"firmware_version", manifest.firmwareVersion},
                {"note", manifest.note},                     {"made_at", manifest.madeAt},
                {"made_by", manifest.madeBy},                {"hex_name", manifest.hexName},
                {"hex_sha256", manifest.hexSha256},          {"hex", manifest.hexText}};
  // Held as JSON within the manifest, not as a quoted string. parse throws on malformed text, and
  // MakeRelease turns that into its error.
  if (!manifest.unitData.empty()) value["unit_data"] = json::parse(manifest.unitData);
  return value;
}

// Exactly these keys, each of its type.
bool HasExactly(const json& object, const std::vector<std::pair<const char*, json::value_t>>& keys) {
  // Equal counts, with each expected key found below, leave no room for an unknown key. A repeated
  // key does not show here, since the parser has already merged it; the comparison with Canonical
  // finds it.
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (const auto& [key, type] : keys) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    // A JSON integer may be held as signed or unsigned, and both pass as a number. So -1 passes
    // here and falls at the callers' version comparison, while 1.0 is a float and is refused here.
    const bool number = type == json::value_t::number_unsigned &&
                        (found->type() == json::value_t::number_unsigned || found->type() == json::value_t::number_integer);
    if (found->type() != type && !number) return false;
  }
  return true;
}

// The manifest's keys in a file of format version: version 2 adds the unit-data description.
std::vector<std::pair<const char*, json::value_t>> ManifestKeys(int version) {
  using T = json::value_t;
  std::vector<std::pair<const char*, json::value_t>> keys = {
      {"format_version", T::number_unsigned}, {"product", T::string}, {"hardware", T::array},
      {"firmware_version", T::string},        {"note", T::string},    {"made_at", T::string},
      {"made_by", T::string},                 {"hex_name", T::string}, {"hex_sha256", T::string},
      {"hex", T::string}};
  // HasExactly wants the whole list, so a version 1 manifest with unit_data is refused, and so is
  // a version 2 one without it.
  if (version == kReleaseUnitDataFormatVersion) keys.emplace_back("unit_data", T::object);
  return keys;
}

bool ReadManifest(const std::string& text, int version, CReleaseManifest& manifest, std::string& error) {
  const json value = json::parse(text, nullptr, false);
  // The order matters: a failed parse gives a discarded value instead of an exception, and
  // operator[] on a const object needs the key to exist, which HasExactly has established by then.
  if (value.is_discarded() || !HasExactly(value, ManifestKeys(version)) || value["format_version"] != version) {
    error = "its manifest is not one this Flashgate reads";
    return false;
  }
  // The one form release make writes, as the file around it: a repeated key, a byte-order mark
  // or another spacing would read as this manifest here and as another one elsewhere.
  try {
    if (Canonical(value) != text) {
      error = "its manifest is not as release make writes it (a repeated key, a byte-order mark or another form)";
      return false;
    }
  } catch (const json::exception&) {
    error = "its manifest holds text that is not UTF-8";
    return false;
  }
  if (!CSemVer::Parse(value["firmware_version"].get<std::string>())) {
    // The refused text comes from the file, so it is quoted and its control and non-ASCII
    // characters are escaped before it goes into the message: 7.2 shows as "7.2".
    error = fmt::format("its firmware version {} is not Semantic Versioning 2.0.0",
                        json(value["firmware_version"]).dump(-1, ' ', true, json::error_handler_t::replace));
    return false;
  }
  // HasExactly saw only that this is an array, so its elements are checked here. They are
  // appended, which relies on the caller passing an empty manifest. An empty array stays empty and
  // means any revision.
  for (const json& revision : value["hardware"]) {
    if (!revision.is_string()) {
      error = "its manifest's hardware revisions are not texts";
      return false;
    }
    manifest.hardware.push_back(revision.get<std::string>());
  }
  manifest.product = value["product"];
  manifest.firmwareVersion = value["firmware_version"];
  manifest.note = value["note"];
  manifest.madeAt = value["made_at"];
  manifest.madeBy = value["made_by"];
  manifest.hexName = value["hex_name"];
  manifest.hexSha256 = value["hex_sha256"];
  manifest.hexText = value["hex"];
  // Back to compact text with sorted keys, so a description given to MakeRelease in that form
  // returns byte for byte.
  if (value.contains("unit_data")) manifest.unitData = Canonical(value["unit_data"]);
  return true;
}

}  // namespace

// The hash is taken over the raw DER bytes, not their hex text. CStationPolicy compares these
// strings, so both sides must come from this function.
std::string KeyFingerprint(const std::vector<std::uint8_t>& spkiDer) {
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(spkiDer.data()), spkiDer.size()));
}

// A cheap look to choose the reader, not a check. Leading white space is passed over here, but
// ReadRelease refuses a file that has it. Blank or empty text gives false.
bool LooksLikeRelease(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

// The checks run from the outside in: the file's form, the key and its fingerprint, the signature,
// then the manifest's contents. On false, release may already hold the key or some fields, so use
// it only after true.
bool ReadRelease(std::string_view text, CRelease& release, std::string& error) {
  // Clears what an earlier read left; ReadManifest appends to the hardware list and would
  // otherwise mix two releases.
  release = CRelease();
  const json value = json::parse(text, nullptr, false);
  using T = json::value_t;
  if (value.is_discarded() || !HasExactly(value, {{"format", T::string}, {"format_version", T::number_unsigned},
                                                  {"manifest", T::string}, {"signature", T::object}}) ||
      value["format"] != kReleaseFormat) {
    error = "not a release file (a JSON object with format \"flashgate-release\", manifest and signature)";
    return false;
  }
  // Compared as JSON numbers before the conversion to int below, so a number too large for an int
  // is refused here and not cut down.
  if (value["format_version"] != kReleaseFormatVersion && value["format_version"] != kReleaseUnitDataFormatVersion) {
    error = fmt::format("a release file of format version {}, which this Flashgate does not know (it reads {} and {})",
                        value["format_version"].dump(), kReleaseFormatVersion, kReleaseUnitDataFormatVersion);
    return false;
  }
  const int version = value["format_version"].get<int>();
  const json& signature = value["signature"];
  if (!HasExactly(signature, {{"algorithm", T::string}, {"key_sha256", T::string}, {"public_key", T::string},
                              {"value", T::string}}) ||
      signature["algorithm"] != kReleaseAlgorithm) {
    error = fmt::format("its signature is not one this Flashgate checks (it checks {})", kReleaseAlgorithm);
    return false;
  }
  try {
    // The parser accepts extra white space and repeated keys; writing the value again and
    // comparing shows them. The line feed counts too: a file without it is refused.
    if (Canonical(value) + "\n" != text) {
      error = "it has been changed since it was made: it is not as release make writes it";
      return false;
    }
  } catch (const json::exception&) {
    error = "it has been changed since it was made: it holds text that is not UTF-8";
    return false;
  }
  std::vector<std::uint8_t> signatureBytes;
  // Canonical leaves the contents of strings as they are, so upper-case digits get past the
  // comparison above and are refused here.
  if (!FromHex(signature["public_key"], release.keyDer) || !FromHex(signature["value"], signatureBytes)) {
    error = "its signature or key is not lower-case hexadecimal";
    return false;
  }
  release.keyFingerprint = KeyFingerprint(release.keyDer);
  if (signature["key_sha256"] != release.keyFingerprint) {
    error = "the key's fingerprint it names is not that of the key it carries";
    return false;
  }
  // Parsing has undone the JSON escapes, so this is the very text that was signed. It must go to
  // VerifyP256 as it is, not written anew.
  const std::string manifest = value["manifest"];
  std::string why;
  // This proves that the carried key signed the text, not that the key is one to accept.
  // CStationPolicy::Admit decides that from keyFingerprint.
  if (!platform::VerifyP256(release.keyDer, manifest, signatureBytes, why)) {
    error = fmt::format("its signature is bad ({}): the file is not as key {} signed it", why, release.keyFingerprint);
    return false;
  }
  // The signature covers the manifest but not the version number outside it. Passing version in
  // ties the two, as the signed format_version must equal it.
  if (!ReadManifest(manifest, version, release.manifest, error)) return false;
  release.manifestSha256 = Sha256Hex(manifest);
  // MakeRelease signs whatever digest it is given, so a good signature does not show that the
  // digest fits the HEX text.
  if (Sha256Hex(release.manifest.hexText) != release.manifest.hexSha256) {
    error = "the SHA-256 it gives is not that of the HEX text it holds";
    return false;
  }
  return true;
}

// The manifest is taken as given: a version that is not SemVer or a wrong hexSha256 is signed all
// the same, and ReadRelease then refuses the file.
bool MakeRelease(const CReleaseManifest& manifest, const std::string& keyPath, std::string& text, CRelease& made,
                 std::string& error) {
  std::string manifestText;
  try {
    manifestText = Canonical(ManifestJson(manifest));
  } catch (const json::exception&) {
    error = "the note, a name or the unit-data description is not UTF-8 JSON";
    return false;
  }
  std::vector<std::uint8_t> signature;
  // Also fills made.keyDer, which the fingerprint and public_key below are made from, so signing
  // has to come first.
  if (!platform::SignP256(keyPath, manifestText, signature, made.keyDer, error)) return false;
  made.manifest = manifest;
  made.keyFingerprint = KeyFingerprint(made.keyDer);
  made.manifestSha256 = Sha256Hex(manifestText);
  // manifestText goes in as a string, not as an object, so that a reader gets back the signed
  // bytes themselves.
  const json file = {{"format", kReleaseFormat},
                     {"format_version", FormatVersion(manifest)},
                     {"manifest", manifestText},
                     {"signature",
                      {{"algorithm", kReleaseAlgorithm},
                       {"key_sha256", made.keyFingerprint},
                       {"public_key", ToHex(made.keyDer)},
                       {"value", ToHex(signature)}}}};
  text = Canonical(file) + "\n";
  return true;
}

}  // namespace flashgate
