// SPDX-License-Identifier: Apache-2.0
// Test: not on Windows (makes its keys with the openssl program)
#include "release/release_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "checksum/sha256.h"
#include "child_process.h"
#include "image/hex_writer.h"
#include "release/release_policy.h"
#include "release_keys.h"
#include "test_support.h"

namespace flashgate {
namespace {

// A key pair as a release engineer makes one, with the openssl program.
struct CKeyPair {
  std::string privatePath;
  std::string publicPath;
};

CKeyPair MakeKey(const test::CTempDir& dir, const std::string& name) {
  const std::string folder = dir.Path().string();
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(test::MakeReleaseKey(folder, name));
  return {folder + "/" + name + ".pem", folder + "/" + name + ".pub"};
}

CReleaseManifest Manifest(const std::string& hex) {
  CReleaseManifest manifest;
  manifest.product = "KT84LINK";
  manifest.hardware = {"B", "C"};
  manifest.firmwareVersion = "7.2.1";
  // Letters outside ASCII take the note through the UTF-8 path of the canonical form, where they
  // are written as they are and not as escapes.
  manifest.note = "line release, \u00e9t\u00e9";
  manifest.madeAt = "2026-12-17T10:00:00.000Z";
  manifest.madeBy = "release@line";
  manifest.hexName = "fw.hex";
  manifest.hexText = hex;
  // Taken from the same text, so the manifest agrees with itself unless a test changes one of the
  // two.
  manifest.hexSha256 = Sha256Hex(hex);
  return manifest;
}

class ReleaseFile : public testing::Test {
 protected:
  // Must stay declared before m_key: members are initialised in this order, and MakeKey writes
  // into the folder. Each test gets a new fixture, and so its own folder and key.
  test::CTempDir m_dir;
  CKeyPair m_key = MakeKey(m_dir, "release");
  std::string m_hex = WriteHex(0x1D000000, test::RandomBytes(64, 3));
};

// Made, read back whole, and named by the fingerprint openssl gives the key.
TEST_F(ReleaseFile, AMadeReleaseReadsBackWithItsKeysFingerprint) {
  std::string text;
  CRelease made;
  std::string error;
  ASSERT_TRUE(MakeRelease(Manifest(m_hex), m_key.privatePath, text, made, error)) << error;
  CRelease read;
  ASSERT_TRUE(ReadRelease(text, read, error)) << error;
  EXPECT_EQ(read.manifest.hexText, m_hex);
  EXPECT_EQ(read.manifest.hardware, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(read.manifest.note, Manifest(m_hex).note);
  // The fingerprint is worked out a second way, by openssl and sha256sum on the public key file,
  // so that the test does not lean on KeyFingerprint itself.
  const std::string folder = m_dir.Path().string();
  test::Run({"/usr/bin/openssl", "pkey", "-pubin", "-in", m_key.publicPath, "-outform", "DER", "-out", folder + "/release.der"},
            folder);
  const auto digest = test::Run({"/usr/bin/sha256sum", folder + "/release.der"}, folder);
  // sha256sum prints the 64 digits first and the file's name after them.
  EXPECT_EQ(read.keyFingerprint, digest.out.substr(0, 64));
  EXPECT_TRUE(LooksLikeRelease(text));
  EXPECT_FALSE(LooksLikeRelease(m_hex));
}

// A release that carries a unit-data description is of format version 2, signed with it, and
// reads it back as made; one without stays version 1, which older stations read.
TEST_F(ReleaseFile, AUnitDataDescriptionIsSignedWithTheReleaseAsVersionTwo) {
  CReleaseManifest manifest = Manifest(m_hex);
  manifest.unitData = R"({"fields":[{"address":"0x9D000100","format":"mac","name":"mac","pool":"mac"}]})";
  std::string text;
  CRelease made;
  std::string error;
  ASSERT_TRUE(MakeRelease(manifest, m_key.privatePath, text, made, error)) << error;
  EXPECT_NE(text.find(R"("format_version":2)"), std::string::npos);
  CRelease read;
  ASSERT_TRUE(ReadRelease(text, read, error)) << error;
  EXPECT_EQ(read.manifest.unitData, manifest.unitData);
  std::string changed = text;
  changed.replace(changed.find("0x9D000100"), 10, "0x9D000200");
  EXPECT_FALSE(ReadRelease(changed, read, error)) << "a field moved is not as signed";
  std::string plain;
  ASSERT_TRUE(MakeRelease(Manifest(m_hex), m_key.privatePath, plain, made, error)) << error;
  EXPECT_NE(plain.find(R"("format_version":1)"), std::string::npos);
  ASSERT_TRUE(ReadRelease(plain, read, error)) << error;
  EXPECT_EQ(read.manifest.unitData, "");
}

// Any one byte changed, anywhere in the file, is found.
TEST_F(ReleaseFile, AnyByteChangedAnywhereIsRefused) {
  std::string text;
  CRelease made;
  std::string error;
  ASSERT_TRUE(MakeRelease(Manifest(m_hex), m_key.privatePath, text, made, error)) << error;
  std::size_t accepted = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Chosen to stay plausible where they land: "0" and "a" are lower-case hex digits, so a
    // changed key or signature still decodes, and a space is valid JSON between tokens and in
    // place of the last line feed.
    for (const char other : {'0', 'a', ' '}) {
      // Putting the same character back would leave the good file, which is rightly accepted.
      if (text[at] == other) continue;
      std::string changed = text;
      changed[at] = other;
      CRelease read;
      if (ReadRelease(changed, read, error)) ++accepted;
    }
  }
  EXPECT_EQ(accepted, 0u);
}

TEST_F(ReleaseFile, ADigestThatIsNotTheHexTextsIsRefusedThoughSigned) {
  CReleaseManifest manifest = Manifest(m_hex);
  // The digest of a longer text. MakeRelease does not compare it with hexText, so the file is well
  // formed and properly signed, and only the last check in ReadRelease can refuse it.
  manifest.hexSha256 = Sha256Hex(m_hex + ":00000001FF\n");
  std::string text;
  CRelease made;
  std::string error;
  ASSERT_TRUE(MakeRelease(manifest, m_key.privatePath, text, made, error)) << error;
  CRelease read;
  EXPECT_FALSE(ReadRelease(text, read, error));
  // Makes sure that the digest check refused it and not an earlier step.
  EXPECT_NE(error.find("SHA-256"), std::string::npos) << error;
}

// Signed by the trusted key, a manifest is still refused where it is not in the one form release
// make writes (a reader that takes a repeated key's first value, or skips no byte-order mark,
// would read another release) or where its version is not Semantic Versioning. Either form of a
// valid signature verifies, and names the same release; one not in DER form is refused.
TEST_F(ReleaseFile, OnlyTheFormReleaseMakeWritesIsTakenWhateverTheKeySigned) {
  std::string text;
  CRelease made;
  std::string error;
  ASSERT_TRUE(MakeRelease(Manifest(m_hex), m_key.privatePath, text, made, error)) << error;
  const std::string manifest = nlohmann::json::parse(text)["manifest"];
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = manifest;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  const struct {
    const char* name;
    std::string manifest;
    const char* refusal;  // nullptr: read
  } cases[] = {
      {"as made", manifest, nullptr},
      {"a repeated key", replaced("\"product\":", "\"product\":\"OTHER\",\"product\":"), "a repeated key"},
      {"a byte-order mark", "\xEF\xBB\xBF" + manifest, "not as release make writes it"},
      {"spaced", nlohmann::json::parse(manifest).dump(2), "not as release make writes it"},
      {"a version that is not SemVer", replaced("\"7.2.1\"", "\"7.2\""), "7.2\" is not Semantic Versioning"},
  };
  for (const auto& c : cases) {
    CRelease read;
    const std::string file = test::SignedRelease(c.manifest, m_key.privatePath);
    ASSERT_FALSE(file.empty()) << c.name;
    EXPECT_EQ(ReadRelease(file, read, error), c.refusal == nullptr) << c.name << ": " << error;
    if (c.refusal != nullptr) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
    }
  }
  CRelease other;
  ASSERT_TRUE(ReadRelease(test::SignedRelease(manifest, m_key.privatePath, test::OtherSForm), other, error)) << error;
  EXPECT_EQ(other.manifestSha256, made.manifestSha256) << "the same manifest is the same release";
  EXPECT_EQ(made.manifestSha256, Sha256Hex(manifest));
  CRelease loose;
  EXPECT_FALSE(ReadRelease(test::SignedRelease(manifest, m_key.privatePath, test::LongFormLength), loose, error));
  EXPECT_NE(error.find("not in DER form"), std::string::npos) << error;
}

// release make writes the low-s form, whichever the signing gave: s at most half the order.
TEST_F(ReleaseFile, ReleaseMakeWritesTheLowSForm) {
  const std::vector<std::uint8_t> half = {0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0x73, 0x7D, 0x56, 0xD3, 0x8B,
                                          0xCF, 0x42, 0x79, 0xDC, 0xE5, 0x61, 0x7E, 0x31, 0x92, 0xA8};
  for (int i = 0; i < 16; ++i) {
    CReleaseManifest manifest = Manifest(m_hex);
    manifest.note = "try " + std::to_string(i);
    std::string text;
    CRelease made;
    std::string error;
    ASSERT_TRUE(MakeRelease(manifest, m_key.privatePath, text, made, error)) << error;
    const std::string value = nlohmann::json::parse(text)["signature"]["value"];
    std::vector<std::uint8_t> der;
    for (std::size_t at = 0; at + 1 < value.size(); at += 2) der.push_back(static_cast<std::uint8_t>(std::stoi(value.substr(at, 2), nullptr, 16)));
    std::vector<std::uint8_t> r, s;
    test::SplitSignature(der, r, s);
    while (s.size() > 32 && s.front() == 0) s.erase(s.begin());
    while (s.size() < 32) s.insert(s.begin(), 0);
    EXPECT_LE(s, half) << value;
  }
}

// A station's policy: what it refuses, each with its reason, and what it lets through.
TEST_F(ReleaseFile, AStationsPolicyRefusesWhatItWasNotMeantFor) {
  const CKeyPair other = MakeKey(m_dir, "other");
  std::string text;
  CRelease release;
  std::string error;
  // The release that MakeRelease fills in goes to the policy directly; nothing is read back here.
  ASSERT_TRUE(MakeRelease(Manifest(m_hex), m_key.privatePath, text, release, error)) << error;
  struct Case {
    const char* name;
    std::vector<std::string> trust;
    const char* product;
    const char* hardware;
    bool plainHex;
    const char* refusal;  // nullptr: admitted
  };
  // An empty product stands for the default, KT84LINK, and an empty hardware revision turns that
  // check off. Each refused release breaks one rule only: the "KT99" station trusts the key, so
  // Admit gets past the key and stops at the product.
  const Case cases[] = {
      {"trusting, its key", {m_key.publicPath}, "", "C", false, nullptr},
      {"trusting another key", {other.publicPath}, "", "", false, "does not trust"},
      {"another product", {m_key.publicPath}, "KT99", "", false, "a release for KT84LINK"},
      {"another hardware revision", {m_key.publicPath}, "", "A", false, "revisions B, C"},
      {"a plain HEX file at a trusting station", {m_key.publicPath}, "", "", true, "plain HEX"},
      {"trusting nothing: a release", {}, "", "", false, nullptr},
      {"trusting nothing: a plain HEX file", {}, "", "", true, nullptr},
  };
  for (const Case& c : cases) {
    CStationPolicy policy;
    ASSERT_TRUE(policy.Load(c.trust, "", c.product, c.hardware, error)) << error;
    CReleaseInfo info;
    std::string why;
    // A null release is how Admit is told of a plain HEX file.
    const bool admitted = policy.Admit(c.plainHex ? nullptr : &release, info, why);
    EXPECT_EQ(admitted, c.refusal == nullptr) << c.name << ": " << why;
    if (c.refusal != nullptr) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
    }
    if (admitted && !c.plainHex) {
      // A station without keys admits the release but must not call it trusted; one with keys
      // admits it only if its key is among them.
      EXPECT_EQ(info.trusted, !c.trust.empty()) << c.name;
    }
  }
  CStationPolicy policy;
  // A folder that does not exist has to fail the load and not count as an empty list of keys,
  // which would admit plain HEX files.
  EXPECT_FALSE(policy.Load({}, (m_dir.Path() / "no-keys-here").string(), "", "", error));
  EXPECT_FALSE(policy.Load({m_key.privatePath + ".missing"}, "", "", "", error));
}

}  // namespace
}  // namespace flashgate
