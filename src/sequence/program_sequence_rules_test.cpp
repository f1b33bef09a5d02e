// SPDX-License-Identifier: Apache-2.0
// Every rule of the sequence's reply-state table, walked through a fake link with no socket and
// no clock, with a firmware file loaded as the programs load one: for each state and each
// notification that may reach it (the expected one, a stray or late one, a time-out of another
// request, a refused send), what request is built in answer, what the log says, and how the run
// ends, if it does.
#include "sequence/program_sequence.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>

#include "image/hex_writer.h"
#include "fake_link.h"
#include "test_events.h"
#include "test_support.h"

namespace flashgate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Where a row starts: each reached through the notifications a run would get on its way.
enum class EStart {
  Idle,
  RebootingFixed,  // the fixed reboot phase: the loader is not asked yet
  RebootingReset,
  RebootingAndAsking,
  WaitingForLoader,
  AskingOnly,  // info
  Checking,    // verify
  CheckingSkip,  // program --skip-if-same
  Erasing,
  Programming,
  Verifying,
  VerifyingBlocks,  // --verify-blocks, the whole range matched, block 1 asked
  BlockDiffersOnce,  // block 1 seemed to differ and is asked again
};

struct CNote {
  ELoaderMessage message;
  CCommandCode code;
  Bytes payload;
};
CNote Reply(std::uint8_t code, Bytes payload = {}) { return {WM_LOADER_REPLY, CCommandCode(code), std::move(payload)}; }
CNote Timeout(std::uint8_t code) { return {WM_LOADER_TIMEOUT, CCommandCode(code), {}}; }
CNote Refused(std::uint8_t code) { return {WM_LOADER_SEND_FAILED, CCommandCode(code), {}}; }
Bytes Crc(std::uint16_t crc) { return {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)}; }

CHexImageFile Loaded(std::size_t bytes) {
  CHexImageFile loaded;
  loaded.LoadFromMemory(WriteHex(0x1D000000, test::RandomBytes(bytes, 5)), "fw.hex");
  return loaded;
}
// One block: the whole range is all there is to ask for.
const CHexImageFile& RuleFile() {
  static const CHexImageFile file = Loaded(4092);
  return file;
}
// Two blocks' worth of data: the whole range and each block have their own CRC.
const CHexImageFile& BlocksFile() {
  static const CHexImageFile file = Loaded(2 * 4092);
  return file;
}
std::uint16_t FileCrc() { return RuleFile().Range().crc; }
std::uint16_t FirstBlockCrc() { return VerifyPlan(BlocksFile(), true).at(1).crc; }
// Replies that match nothing of the file.
constexpr std::uint16_t kOtherCrc = 0x4321;
constexpr std::uint16_t kBadCrc = 0x0BAD;
const CSequenceTarget kTarget{0x0100007F, "127.0.0.1"};

struct CRuleCase {
  const char* name;
  EStart start;
  CNote note;
  std::optional<std::uint8_t> builds;  // the one request built in answer; empty: none
  std::string log;                     // the last line it logged; empty: none
  std::optional<ERunOutcome> outcome;  // how the run ended; empty: it goes on
  ESequenceState after;
  bool noRecordToProgram = false;
};

class SequenceRules : public testing::TestWithParam<CRuleCase> {
 protected:
  void Reach(EStart start) {
    CSequenceTiming timing;
    if (start == EStart::RebootingFixed) timing.rebootPhase = ERebootPhase::Fixed;
    const bool blocks = start == EStart::VerifyingBlocks || start == EStart::BlockDiffersOnce;
    const CHexImageFile& file = blocks ? BlocksFile() : RuleFile();
    m_sequence = std::make_unique<CProgramSequence>(m_events, m_link, m_events.queue, &file, timing);
    m_sequence->SetSkipIfSame(start == EStart::CheckingSkip);
    m_sequence->SetVerifyBlocks(blocks);
    switch (start) {
      case EStart::Idle: return;
      case EStart::RebootingReset: return m_sequence->OnReset(kTarget);
      case EStart::AskingOnly: return m_sequence->OnAskLoader(kTarget);
      case EStart::Checking: m_sequence->OnVerify(kTarget); break;
      default: m_sequence->OnProgram(kTarget);
    }
    if (start == EStart::RebootingFixed || start == EStart::RebootingAndAsking) return;
    if (start == EStart::WaitingForLoader) return Deliver(Timeout(CMD_REBOOT));
    Deliver(Reply(CMD_INFO, {1, 2}));
    if (start == EStart::Checking || start == EStart::CheckingSkip || start == EStart::Erasing) return;
    Deliver(Reply(CMD_ERASE));
    if (start == EStart::Programming) return;
    Deliver(Reply(CMD_PROGRAM));
    if (start == EStart::Verifying) return;
    Deliver(Reply(CMD_VERIFY, Crc(file.Range().crc)));
    if (start == EStart::BlockDiffersOnce) Deliver(Reply(CMD_VERIFY, Crc(kBadCrc)));
  }
  void Deliver(const CNote& note) { m_sequence->OnNotification({note.message, note.code, note.payload}); }

  test::CFakeLink m_link;
  test::CTestEvents m_events;
  std::unique_ptr<CProgramSequence> m_sequence;
};

TEST_P(SequenceRules, EachNotificationDoesWhatItsStateAllows) {
  const CRuleCase& rule = GetParam();
  m_link.portError = "Network is unreachable";
  m_link.programBuilds = !rule.noRecordToProgram;
  Reach(rule.start);
  const std::size_t builtBefore = m_link.built.size();
  const std::size_t logBefore = m_events.log.size();
  const std::uint64_t droppedBefore = m_sequence->DroppedNotifications();
  const ESequenceState stateBefore = m_sequence->State();
  ASSERT_FALSE(m_events.outcome) << "the row's start has not ended the run";

  Deliver(rule.note);

  const std::vector<std::uint8_t> built(m_link.built.begin() + static_cast<std::ptrdiff_t>(builtBefore), m_link.built.end());
  EXPECT_EQ(built, rule.builds ? std::vector<std::uint8_t>{*rule.builds} : std::vector<std::uint8_t>{});
  if (rule.log.empty()) {
    EXPECT_EQ(m_events.log.size(), logBefore) << m_events.log.back();
  } else {
    ASSERT_GT(m_events.log.size(), logBefore);
    EXPECT_EQ(m_events.log.back(), rule.log);
  }
  EXPECT_EQ(m_events.outcome, rule.outcome);
  EXPECT_EQ(m_sequence->State(), rule.after);
  const bool changedNothing = !rule.builds && rule.log.empty() && !rule.outcome && rule.after == stateBefore;
  EXPECT_EQ(m_sequence->DroppedNotifications() - droppedBefore, changedNothing ? 1u : 0u);
  if (rule.outcome) {
    EXPECT_FALSE(m_link.workerRunning) << "a run that ended is over";
    EXPECT_FALSE(m_link.portOpen);
  }
}

using S = ESequenceState;
using O = ERunOutcome;
const char* const kNoResponse = kLogNoResponse;
const char* const kRefused = "Could not send to the device: Network is unreachable. Operation failed";

INSTANTIATE_TEST_SUITE_P(
    Table, SequenceRules,
    testing::Values(
        // Nothing runs: nothing acts.
        CRuleCase{"IdleReply", EStart::Idle, Reply(CMD_VERIFY, Crc(FileCrc())), {}, "", {}, S::Idle},
        CRuleCase{"IdleTimeout", EStart::Idle, Timeout(CMD_INFO), {}, "", {}, S::Idle},
        CRuleCase{"IdleRefusedSend", EStart::Idle, Refused(CMD_ERASE), {}, "", {}, S::Idle},
        // The fixed reboot phase: the loader is asked only once the reboot sends are over.
        CRuleCase{"FixedRebootDone", EStart::RebootingFixed, Timeout(CMD_REBOOT), CMD_INFO, "", {}, S::WaitingForLoader},
        CRuleCase{"FixedRebootInfoNotAskedYet", EStart::RebootingFixed, Reply(CMD_INFO, {1, 2}), {}, "", {}, S::Rebooting},
        CRuleCase{"ResetDone", EStart::RebootingReset, Timeout(CMD_REBOOT), {}, "", O::ResetDone, S::Idle},
        CRuleCase{"ResetIgnoresTheLoader", EStart::RebootingReset, Reply(CMD_INFO, {1, 2}), {}, "", {}, S::Rebooting},
        // Rebooting and asking at once: the loader's first answer ends both.
        CRuleCase{"LoaderAnswers", EStart::RebootingAndAsking, Reply(CMD_INFO, {1, 2}), CMD_ERASE,
                  "Onboard Bootloader Version: 1.2", {}, S::Erasing},
        CRuleCase{"RebootSendsOver", EStart::RebootingAndAsking, Timeout(CMD_REBOOT), {}, "", {}, S::WaitingForLoader},
        CRuleCase{"LoaderNeverAnswers", EStart::RebootingAndAsking, Timeout(CMD_INFO), {}, kNoResponse, O::NoResponse, S::Idle},
        CRuleCase{"StrayEraseWhileAsking", EStart::RebootingAndAsking, Reply(CMD_ERASE), {}, "", {}, S::RebootingAndAsking},
        CRuleCase{"SendRefusedWhileAsking", EStart::RebootingAndAsking, Refused(CMD_INFO), {}, kRefused, O::NoResponse, S::Idle},
        CRuleCase{"WaitingLoaderAnswers", EStart::WaitingForLoader, Reply(CMD_INFO, {1, 2}), CMD_ERASE,
                  "Onboard Bootloader Version: 1.2", {}, S::Erasing},
        // A reply without version bytes keeps the version line and says that it carried none.
        CRuleCase{"LoaderAnswersWithoutAVersion", EStart::WaitingForLoader, Reply(CMD_INFO, {}), CMD_ERASE, kLogNoVersion,
                  {}, S::Erasing},
        CRuleCase{"WaitingLateRebootTimeout", EStart::WaitingForLoader, Timeout(CMD_REBOOT), {}, "", {}, S::WaitingForLoader},
        CRuleCase{"WaitingNoLoader", EStart::WaitingForLoader, Timeout(CMD_INFO), {}, kNoResponse, O::NoResponse, S::Idle},
        // info: the version ends the run; nothing is erased.
        CRuleCase{"InfoAnswered", EStart::AskingOnly, Reply(CMD_INFO, {2, 7}), {}, "Onboard Bootloader Version: 2.7",
                  O::Connected, S::Idle},
        CRuleCase{"InfoUnanswered", EStart::AskingOnly, Timeout(CMD_INFO), {}, kNoResponse, O::NoResponse, S::Idle},
        // Erasing: a second info answer starts no second erase; only the erase reply goes on.
        CRuleCase{"Erased", EStart::Erasing, Reply(CMD_ERASE), CMD_PROGRAM, kLogFlashErased, {}, S::Programming},
        CRuleCase{"EraseUnanswered", EStart::Erasing, Timeout(CMD_ERASE), {}, kNoResponse, O::NoResponse, S::Idle},
        CRuleCase{"SecondInfoWhileErasing", EStart::Erasing, Reply(CMD_INFO, {1, 2}), {}, "", {}, S::Erasing},
        CRuleCase{"EarlyProgramReply", EStart::Erasing, Reply(CMD_PROGRAM), {}, "", {}, S::Erasing},
        CRuleCase{"StaleProgramTimeout", EStart::Erasing, Timeout(CMD_PROGRAM), {}, "", {}, S::Erasing},
        CRuleCase{"NoRecordToProgram", EStart::Erasing, Reply(CMD_ERASE), {}, kLogNothingToProgram, O::InvalidInput, S::Idle, true},
        // Programming: a late erase copy must not rewind the file.
        CRuleCase{"Programmed", EStart::Programming, Reply(CMD_PROGRAM), CMD_VERIFY, kLogProgrammingCompleted, {}, S::Verifying},
        CRuleCase{"ProgramUnanswered", EStart::Programming, Timeout(CMD_PROGRAM), {}, kNoResponse, O::NoResponse, S::Idle},
        CRuleCase{"LateEraseCopy", EStart::Programming, Reply(CMD_ERASE), {}, "", {}, S::Programming},
        CRuleCase{"EarlyVerifyReply", EStart::Programming, Reply(CMD_VERIFY, Crc(FileCrc())), {}, "", {}, S::Programming},
        // Verifying: only a matching CRC starts the application.
        CRuleCase{"CrcMatches", EStart::Verifying, Reply(CMD_VERIFY, Crc(FileCrc())), CMD_RUN, kLogVerificationSuccess,
                  O::Verified, S::Idle},
        CRuleCase{"CrcDiffers", EStart::Verifying, Reply(CMD_VERIFY, Crc(kOtherCrc)), {},
                  fmt::format("The device's CRC is 0x4321; the file's is 0x{:04X}", FileCrc()), O::VerificationFailed, S::Idle},
        CRuleCase{"ReplyWithoutCrc", EStart::Verifying, Reply(CMD_VERIFY, {0x34}), {}, kLogNoCrc, O::VerificationFailed,
                  S::Idle},
        CRuleCase{"VerifyUnanswered", EStart::Verifying, Timeout(CMD_VERIFY), {}, kNoResponse, O::NoResponse, S::Idle},
        CRuleCase{"LateProgramCopy", EStart::Verifying, Reply(CMD_PROGRAM), {}, "", {}, S::Verifying},
        // Blocks: each asked in turn; one that seems to differ is asked once more before it counts.
        CRuleCase{"BlockMatches", EStart::VerifyingBlocks, Reply(CMD_VERIFY, Crc(FirstBlockCrc())), CMD_VERIFY, "", {}, S::Verifying},
        CRuleCase{"BlockSeemsToDiffer", EStart::VerifyingBlocks, Reply(CMD_VERIFY, Crc(kBadCrc)), CMD_VERIFY, "", {},
                  S::Verifying},
        CRuleCase{"BlockDiffersTwice", EStart::BlockDiffersOnce, Reply(CMD_VERIFY, Crc(kBadCrc)), {},
                  fmt::format("The block at 0x9D000000 (4,092 bytes) differs: the device's CRC is 0x0BAD; the file's is 0x{:04X}",
                              FirstBlockCrc()),
                  O::VerificationFailed, S::Idle},
        CRuleCase{"BlockMatchesWhenAskedAgain", EStart::BlockDiffersOnce, Reply(CMD_VERIFY, Crc(FirstBlockCrc())), CMD_VERIFY,
                  "", {}, S::Verifying},
        // verify: the device is asked, never erased, and its own application is started either way.
        CRuleCase{"DeviceHoldsTheFile", EStart::Checking, Reply(CMD_VERIFY, Crc(FileCrc())), CMD_RUN,
                  fmt::format("The device already holds this firmware (CRC 0x{:04X})", FileCrc()), O::Verified, S::Idle},
        CRuleCase{"DeviceHoldsAnother", EStart::Checking, Reply(CMD_VERIFY, Crc(kOtherCrc)), CMD_RUN,
                  fmt::format("The device's CRC is 0x4321; the file's is 0x{:04X}", FileCrc()), O::VerificationFailed, S::Idle},
        CRuleCase{"CheckUnanswered", EStart::Checking, Timeout(CMD_VERIFY), {}, kNoResponse, O::NoResponse, S::Idle},
        CRuleCase{"StrayEraseWhileChecking", EStart::Checking, Reply(CMD_ERASE), {}, "", {}, S::Checking},
        // --skip-if-same: the same file only starts; another is flashed.
        CRuleCase{"SameFileIsNotFlashed", EStart::CheckingSkip, Reply(CMD_VERIFY, Crc(FileCrc())), CMD_RUN,
                  fmt::format("The device already holds this firmware (CRC 0x{:04X})", FileCrc()), O::UpToDate, S::Idle},
        CRuleCase{"OtherFileIsFlashed", EStart::CheckingSkip, Reply(CMD_VERIFY, Crc(kOtherCrc)), CMD_ERASE,
                  fmt::format("The device's CRC is 0x4321; the file's is 0x{:04X}", FileCrc()), {}, S::Erasing}),
    [](const auto& row) { return std::string(row.param.name); });

// The snapshot the bar, the live view and the window render, in each phase.
TEST(SequenceProgress, OneSnapshotNamesThePhaseAndWhatIsCounted) {
  test::CFakeLink link;
  test::CTestEvents events;
  CProgramSequence sequence(events, link, events.queue, &RuleFile());
  EXPECT_EQ(sequence.Progress(), CRunProgress{});
  sequence.OnProgram(kTarget);
  EXPECT_EQ(sequence.Progress(), (CRunProgress{ERunPhase::WaitingForLoader, 1, 3, EProgressUnit::Sends}));
  sequence.OnNotification({WM_LOADER_REPLY, CMD_INFO, {1, 2}});
  sequence.OnNotification({WM_LOADER_REPLY, CMD_ERASE, {}});
  EXPECT_EQ(sequence.Progress(), (CRunProgress{ERunPhase::Programming, 16, 64, EProgressUnit::Bytes}));
  EXPECT_EQ(PhaseLabel(sequence.Progress().phase), "Programming");
  EXPECT_TRUE(link.records.HasRecords()) << "the engine packs from a cursor over the run's file";
  sequence.Stop();
  EXPECT_EQ(sequence.Progress().phase, ERunPhase::None);
  EXPECT_FALSE(link.workerRunning);
  EXPECT_FALSE(link.portOpen);
  EXPECT_FALSE(events.outcome) << "a stop reports no outcome; its owner says where the run was";
}

// The station's history times the run's first erase and its first verify, once the loader's
// version is known, and only from runs of that loader; later verify requests go by the run's own.
TEST(SequenceRemembers, TheFirstEraseAndVerifyOfTheLoaderItKnows) {
  auto samples = std::make_shared<CAnswerSamples>(CAnswerSamples{
      {"1.2", 150.0, 40.0, static_cast<std::uint32_t>(BlocksFile().Range().length)}, {"1.3", 900.0, 900.0, 8184}});
  struct Case {
    const char* name;
    Bytes version;
    std::vector<std::uint8_t> remembered;  // the commands the link was told of, in order
  };
  for (const Case& c : {Case{"KnownLoader", {1, 2}, {CMD_ERASE, CMD_VERIFY}}, Case{"OtherLoader", {1, 4}, {}},
                        Case{"NoVersion", {}, {}}}) {
    SCOPED_TRACE(c.name);
    test::CFakeLink link;
    test::CTestEvents events;
    CSequenceTiming timing;
    timing.remembered = samples;
    CProgramSequence sequence(events, link, events.queue, &BlocksFile(), timing);
    sequence.SetVerifyBlocks(true);
    sequence.OnProgram(kTarget);
    sequence.OnNotification({WM_LOADER_REPLY, CMD_INFO, c.version});
    sequence.OnNotification({WM_LOADER_REPLY, CMD_ERASE, {}});
    sequence.OnNotification({WM_LOADER_REPLY, CMD_PROGRAM, {}});
    sequence.OnNotification({WM_LOADER_REPLY, CMD_VERIFY, Crc(BlocksFile().Range().crc)});
    ASSERT_EQ(link.verified.size(), 2u) << "the whole range, then the first block";
    std::vector<std::uint8_t> told;
    for (const auto& remembered : link.remembered) told.push_back(remembered.command);
    EXPECT_EQ(told, c.remembered);
    if (c.remembered.empty()) continue;
    EXPECT_EQ(link.remembered[0].answer.resendAfter, std::chrono::milliseconds(300));
    EXPECT_EQ(link.remembered[1].answer.resendAfter, std::chrono::milliseconds(100)) << "2 x 40 ms, never under 100 ms";
    EXPECT_NE(std::find(events.log.begin(), events.log.end(),
                        "The station's history: 1 earlier run with boot loader 1.2 answered an erase in at most "
                        "150.0 ms; sent again after 300.0 ms if unanswered"),
              events.log.end());
  }
}

}  // namespace
}  // namespace flashgate
