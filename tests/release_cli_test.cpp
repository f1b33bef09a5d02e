// SPDX-License-Identifier: Apache-2.0
// Release files as a line uses them: keys made with openssl, releases made and shown with
// flashgate, and programmed (or refused, with nothing sent) against flashgate-sim processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "checksum/sha256.h"
#include "child_process.h"
#include "image/hex_writer.h"
#include "json_lines.h"
#include "release/release_file.h"
#include "release_keys.h"
#include "sim_process.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using test::CSimProcess;
using test::JsonLines;
using test::LoopbackAddress;

// Each test that starts a simulator passes this with a number of its own (1, 2 or 3) to
// LoopbackAddress, so a new test here needs a number not yet taken.
constexpr int kBlock = 17;
const std::string kFlashgate = FLASHGATE_BIN;

// Gives each test one HEX file and two key pairs in a temporary folder, and helpers that run the
// real flashgate binary there. Release turns the HEX file into a signed file, which a test then
// shows or programs. googletest builds a new fixture object per test, so keys, releases and
// history rows are shared between the runs of one test but not between tests.
class ReleaseCli : public testing::Test {
 protected:
  void SetUp() override {
    m_hex = m_dir.Write("fw.hex", WriteHex(0x1D000000, test::RandomBytes(16 * 100, 17)));
    MakeKey("release");
    MakeKey("other");
  }
  std::string Path(const std::string& name) const { return (m_dir.Path() / name).string(); }
  // The ASSERT leaves only this helper, so SetUp goes on to the next key. The failure is still
  // fatal, and googletest then skips the test body.
  void MakeKey(const std::string& name) { ASSERT_TRUE(test::MakeReleaseKey(m_dir.Path().string(), name)); }
  // Each run overwrites the same stdout.txt and stderr.txt in the folder, but the text is copied
  // into the result first, so earlier results stay valid. A run past 90 seconds is killed and
  // gives exit code -1.
  test::CProcessResult Run(const std::vector<std::string>& command) { return test::Run(command, m_dir.Path().string(), 90s); }
  test::CProcessResult Flashgate(std::vector<std::string> arguments) {
    // The child is started with execv, which does no PATH search, so the first element must be the
    // path of the binary.
    arguments.insert(arguments.begin(), kFlashgate);
    return Run(arguments);
  }
  // A release of the test's HEX file, as release make makes it.
  std::string Release(const std::string& name, const std::string& version, std::vector<std::string> extra = {}) {
    std::vector<std::string> command = {"release", "make", m_hex, "--product", "KT84LINK", "--firmware-version", version,
                                        "--key", Path("release.pem"), "-o", Path(name)};
    command.insert(command.end(), extra.begin(), extra.end());
    const auto made = Flashgate(command);
    // ASSERT needs a void function, so a failed make is only recorded here and the path is
    // returned all the same; the caller's next step then works on a file that may not exist.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return Path(name);
  }
  std::string History() const { return Path("history.sqlite"); }
  test::CTempDir m_dir;
  std::string m_hex;
};

// Made, shown and programmed at a station that trusts its key; the history row and the result
// name the release.
TEST_F(ReleaseCli, AReleaseIsMadeShownAndProgrammedWhereItsKeyIsTrusted) {
  const std::string release = Release("fw.fgrel", "7.2.1", {"--hardware", "B,C", "--note", "line 4"});
  const auto shown = Flashgate({"release", "show", release, "--trust", Path("release.pub")});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("firmware version: 7.2.1"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("trusted here"), std::string::npos) << shown.out;
  const auto untrusted = Flashgate({"release", "show", release});
  EXPECT_EQ(untrusted.exitCode, 0);
  EXPECT_NE(untrusted.out.find("not trusted here"), std::string::npos) << untrusted.out;

  const std::string address = LoopbackAddress(kBlock, 1);
  CSimProcess sim(address);
  const auto flashed = Flashgate({"program", release, "--device", address, "--unit", "SN-R1", "--trust", Path("release.pub"),
                                  "--hardware", "C", "--history", History(), "--json", "--no-progress"});
  ASSERT_EQ(flashed.exitCode, 0) << flashed.err;
  const auto result = JsonLines(flashed.out).back();
  EXPECT_EQ(result["firmware_version"], "7.2.1");
  EXPECT_EQ(result["release_trusted"], true);
  const auto rows = JsonLines(Flashgate({"history", "--json", "--history", History()}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["firmware_version"], "7.2.1");
  EXPECT_EQ(rows[0]["product"], "KT84LINK");
  EXPECT_EQ(rows[0]["release_key"], result["release_key"]);
  EXPECT_EQ(rows[0]["file_sha256"], Sha256Hex(test::ReadText(m_hex)));
  const auto summary = Flashgate({"history", "--summary", "--history", History()});
  EXPECT_NE(summary.out.find("7.2.1"), std::string::npos) << summary.out;
  // The other form of the same signature is the same release: it verifies, and the history names
  // it by its manifest, as the first.
  const std::string manifest = nlohmann::json::parse(test::ReadText(release))["manifest"];
  const std::string other = m_dir.Write("other-s.fgrel", test::SignedRelease(manifest, Path("release.pem"), test::OtherSForm));
  const auto again = Flashgate({"program", other, "--device", address, "--unit", "SN-R1", "--trust", Path("release.pub"),
                                "--hardware", "C", "--history", History(), "-q"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const auto both = JsonLines(Flashgate({"history", "--json", "--history", History()}).out);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["release_sha256"], Sha256Hex(manifest));
  EXPECT_EQ(both[1]["release_sha256"], Sha256Hex(manifest));
}

// Text its maker put in a release (a HEX file's name with escape sequences, a NUL in a field)
// reaches the terminal with its control characters spelled out, in what is shown and in errors.
TEST_F(ReleaseCli, ControlCharactersInAReleaseAreShownSpelledOut) {
  const std::string hostile = m_dir.Write("fw\x1b]0;pwned\x07\x1b[2J.hex", test::ReadText(m_hex));
  const auto made = Flashgate({"release", "make", hostile, "--product", "KT84\x1b[31mLINK", "--firmware-version", "7.2.1",
                               "--key", Path("other.pem"), "-o", Path("hostile.fgrel")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const auto shown = Flashgate({"release", "show", Path("hostile.fgrel"), "--trust", Path("release.pub")});
  EXPECT_EQ(shown.exitCode, 3) << "signed by a key this station does not trust";
  for (const std::string& text : {shown.out, shown.err}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
  EXPECT_NE(shown.out.find("fwU+001B]0;pwnedU+0007U+001B[2J.hex"), std::string::npos) << shown.out;
  CReleaseManifest manifest;
  manifest.product = std::string("KT84\0LINK", 9);
  manifest.firmwareVersion = "7.2.1";
  manifest.hexName = "fw.hex";
  manifest.hexText = test::ReadText(m_hex);
  manifest.hexSha256 = Sha256Hex(manifest.hexText);
  std::string file;
  CRelease release;
  std::string error;
  ASSERT_TRUE(MakeRelease(manifest, Path("release.pem"), file, release, error)) << error;
  const auto refused = Flashgate({"program", m_dir.Write("nul.fgrel", file), "--device", LoopbackAddress(kBlock, 9),
                                  "--trust", Path("release.pub"), "--no-history"});
  EXPECT_EQ(refused.exitCode, 3) << refused.err;
  EXPECT_NE(refused.err.find("KT84U+0000LINK"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find('\0'), std::string::npos) << refused.err;
}

// Every refusal is exit 3 with its reason, before anything is sent: the simulator heard nothing.
TEST_F(ReleaseCli, RefusalsComeBeforeAnythingIsSent) {
  const std::string good = Release("good.fgrel", "7.2.1", {"--hardware", "B"});
  const std::string text = test::ReadText(good);
  const auto write = [&](const std::string& name, const std::string& contents) { return m_dir.Write(name, contents); };
  std::string changed = text;
  changed[changed.size() / 2] = changed[changed.size() / 2] == '0' ? '1' : '0';
  const auto otherKey = Flashgate({"release", "make", m_hex, "--product", "KT84LINK", "--firmware-version", "7.2.1", "--key",
                                   Path("other.pem"), "-o", Path("other-key.fgrel")});
  ASSERT_EQ(otherKey.exitCode, 0) << otherKey.err;
  const auto otherProduct = Flashgate({"release", "make", m_hex, "--product", "KT99", "--firmware-version", "7.2.1", "--key",
                                       Path("release.pem"), "-o", Path("other-product.fgrel")});
  ASSERT_EQ(otherProduct.exitCode, 0) << otherProduct.err;
  // Signed as it is, but its digest is not its HEX text's: only a forger's tool makes that.
  CReleaseManifest manifest;
  manifest.product = "KT84LINK";
  manifest.firmwareVersion = "7.2.1";
  manifest.hexText = test::ReadText(m_hex);
  manifest.hexSha256 = Sha256Hex(manifest.hexText + "\n");
  std::string forged;
  CRelease made;
  std::string error;
  ASSERT_TRUE(MakeRelease(manifest, Path("release.pem"), forged, made, error)) << error;
  struct Case {
    const char* name;
    std::string file;
    bool trusting;
    const char* reason;
  };
  // Signed by the trusted key, but not in the one form release make writes, or with a version that
  // is not SemVer, or holding a HEX text that no station flashes.
  const std::string goodManifest = nlohmann::json::parse(text)["manifest"];
  const auto resigned = [&](const std::string& name, std::string manifestText) {
    return write(name, test::SignedRelease(manifestText, Path("release.pem")));
  };
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string edited = goodManifest;
    edited.replace(edited.find(from), from.size(), to);
    return edited;
  };
  CReleaseManifest cut = manifest;
  cut.hexSha256.clear();
  {
    const std::string whole = test::ReadText(m_hex);
    cut.hexText = whole.substr(0, whole.rfind(":00000001FF"));
    cut.hexSha256 = Sha256Hex(cut.hexText);
    cut.hardware = {"A"};
  }
  std::string cutRelease;
  ASSERT_TRUE(MakeRelease(cut, Path("release.pem"), cutRelease, made, error)) << error;
  const Case cases[] = {
      {"one byte changed", write("changed.fgrel", changed), false, "release refused"},
      {"a repeated key", resigned("repeated.fgrel", replaced("\"product\":", "\"product\":\"OTHER\",\"product\":")), true,
       "not as release make writes it"},
      {"a byte-order mark", resigned("bom.fgrel", "\xEF\xBB\xBF" + goodManifest), true, "not as release make writes it"},
      {"a version that is not SemVer", resigned("not-semver.fgrel", replaced("\"7.2.1\"", "\"7.2\"")), true,
       "is not Semantic Versioning"},
      {"a HEX text without its end-of-file record", write("cut.fgrel", cutRelease), true, "without an end-of-file record"},
      {"another key", Path("other-key.fgrel"), true, "does not trust"},
      {"another product", Path("other-product.fgrel"), true, "a release for KT99"},
      {"another hardware revision", good, true, "this station's is A"},
      {"a plain HEX file", m_hex, true, "plain HEX"},
      {"a digest that is not its HEX text's", write("forged.fgrel", forged), false, "SHA-256"},
  };
  const std::string address = LoopbackAddress(kBlock, 2);
  const std::string log = Path("requests.log");
  CSimProcess sim(address, {"--request-log", log});
  for (const Case& c : cases) {
    std::vector<std::string> command = {"program", c.file, "--device", address, "--history", History(), "-q"};
    if (c.trusting) command.insert(command.end(), {"--trust", Path("release.pub"), "--hardware", "A"});
    const auto refused = Flashgate(command);
    EXPECT_EQ(refused.exitCode, 3) << c.name << ": " << refused.err;
    EXPECT_NE(refused.err.find(c.reason), std::string::npos) << c.name << ": " << refused.err;
    const auto shown = Flashgate({"release", "show", c.file, "--trust", Path("release.pub"), "--hardware", "A"});
    EXPECT_EQ(shown.exitCode, 3) << c.name;
  }
  sim.Stop();
  ASSERT_TRUE(std::filesystem::exists(log)) << "the simulator wrote no request log";
  EXPECT_EQ(test::ReadText(log), "") << "the simulator heard a request";
}

// A unit the history shows with 7.3.0 is not given 7.2.1 unless --allow-downgrade says so.
TEST_F(ReleaseCli, ADowngradeIsRefusedThenAllowed) {
  const std::string newer = Release("7.3.0.fgrel", "7.3.0");
  const std::string older = Release("7.2.1.fgrel", "7.2.1");
  const std::string address = LoopbackAddress(kBlock, 3);
  CSimProcess sim(address);
  const std::vector<std::string> common = {"--device", address, "--unit", "SN-D1", "--history", History(), "-q"};
  const auto program = [&](const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> command = {"program", file};
    command.insert(command.end(), common.begin(), common.end());
    command.insert(command.end(), extra.begin(), extra.end());
    return Flashgate(command);
  };
  ASSERT_EQ(program(newer).exitCode, 0);
  const auto refused = program(older);
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("got KT84LINK 7.3.0 on 20"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("this release is 7.2.1"), std::string::npos) << refused.err;
  EXPECT_EQ(program(older, {"--allow-downgrade"}).exitCode, 0);
  // Another unit has no such past.
  EXPECT_EQ(Flashgate({"program", older, "--device", address, "--unit", "SN-D2", "--history", History(), "-q"}).exitCode, 0);
  // No unit named: nothing can be checked, and it is said.
  const auto unnamed = Flashgate({"program", older, "--device", address, "--history", History(), "-q"});
  EXPECT_EQ(unnamed.exitCode, 0) << unnamed.err;
  EXPECT_NE(unnamed.err.find(address + ": no unit identity (--unit, or a serial in the list), so no downgrade check could be made"),
            std::string::npos)
      << unnamed.err;
  // A history that cannot be read tells nothing: the unit is refused unless the downgrade is allowed.
  const std::string broken = m_dir.Write("broken.sqlite", "not a history at all, but not empty either\n");
  const std::vector<std::string> onBroken = {"program", older, "--device", address, "--unit", "SN-D1", "--history", broken, "-q"};
  const auto unreadable = Flashgate(onBroken);
  EXPECT_EQ(unreadable.exitCode, 4) << unreadable.err;
  EXPECT_NE(unreadable.err.find("the history cannot be read"), std::string::npos) << unreadable.err;
  std::vector<std::string> allowed = onBroken;
  allowed.push_back("--allow-downgrade");
  EXPECT_EQ(Flashgate(allowed).exitCode, 0);
}

// A key kept under a passphrase asks for it at the terminal (never on the command line), and
// signs once it is given.
TEST_F(ReleaseCli, AKeyUnderAPassphraseAsksForItAtTheTerminal) {
  // Encrypts the same private key rather than making a new one, so release.pub still matches what
  // locked.pem signs.
  ASSERT_EQ(Run({"/usr/bin/openssl", "ec", "-in", Path("release.pem"), "-aes256", "-passout", "pass:line-4-pass", "-out",
                 Path("locked.pem")})
                .exitCode,
            0);
  int terminal = -1;
  // The child gets a pseudo-terminal as its controlling terminal and as stdin, stdout and stderr,
  // so a prompt reaches the test through the parent's descriptor.
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // ExecChild never returns: it becomes flashgate or exits with 127, so the child cannot run on
    // into the parent's half of the test.
    test::ExecChild({kFlashgate, "release", "make", m_hex, "--product", "KT84LINK", "--firmware-version", "7.4.0", "--key",
                     Path("locked.pem"), "-o", Path("locked.fgrel")});
  }
  std::string screen;
  bool answered = false;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{terminal, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop check its deadline even while the child prints
    // nothing.
    if (::poll(&ready, 1, 50) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    // On Linux the read fails with EIO once the child has closed its side, so an error here is the
    // normal end of output.
    if (got <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(got));
    // The whole screen is searched because the prompt may arrive split over two reads. It stays in
    // the text afterwards, so the flag is what prevents a second answer.
    if (!answered && screen.find("pass phrase") != std::string::npos) {
      // Eleven characters and the newline that completes the line make 12; a shorter write leaves
      // the flag false.
      answered = ::write(terminal, "line-4-pass\n", 12) == 12;
    }
  }
  EXPECT_EQ(test::WaitExit(pid, 10s), 0) << screen;
  ::close(terminal);
  // Exit code 0 alone would also fit a key that opened without asking; this shows that the prompt
  // appeared and was answered.
  EXPECT_TRUE(answered) << screen;
  const auto shown = Flashgate({"release", "show", Path("locked.fgrel"), "--trust", Path("release.pub")});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("7.4.0"), std::string::npos);
}

}  // namespace
}  // namespace flashgate
