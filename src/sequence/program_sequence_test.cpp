// SPDX-License-Identifier: Apache-2.0
// Test: threads
#include "sequence/program_sequence.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <optional>
#include <thread>

#include "checksum/crc16.h"
#include "image/hex_addressing.h"
#include "image/hex_writer.h"
#include "image/verify_plan.h"
#include "protocol/loader_link.h"
#include "protocol/notify_queue.h"
#include "sim/device_sim.h"
#include "fast_timing.h"
#include "test_events.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kBlock = 2;

using test::FastTiming;
using test::RunBound;

using test::CTestEvents;

class ProgramSequenceTest : public testing::Test {
 protected:
  void SetUp() override { m_sequence = MakeSequence(FastTiming()); }
  // A fresh engine for each sequence, as the run driver gives each device's run.
  std::unique_ptr<CProgramSequence> MakeSequence(CSequenceTiming timing) {
    m_sequence.reset();
    m_link = std::make_unique<CLoaderLink>();
    return std::make_unique<CProgramSequence>(m_events, *m_link, m_events.queue, &m_file, timing);
  }

  void UseHost(int host) { m_address = test::LoopbackAddress(kBlock, host); }
  CSequenceTarget Target() const { return {test::NetworkAddress(m_address), m_address}; }
  void StartSim(CDeviceSimOptions options = {}) {
    options.address = m_address;
    options.bootDelayMs = 20;
    options.eraseTimeMs = 5;
    m_sim = std::make_unique<CDeviceSim>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(error)) << error;
  }
  void LoadFirmware(std::size_t bytes = 16 * 200, std::uint32_t offset = 0) {
    m_data = test::RandomBytes(bytes, 21);
    m_dataOffset = offset;
    Load(m_dir.Write("fw.hex", WriteHex(0x1D000000 + offset, m_data)));
  }
  // The file every run of the fixture's sequence sends, loaded once as the programs load it.
  void Load(const std::string& path) { ASSERT_TRUE(m_file.Load(path, true)) << m_file.LastError(); }
  // Handles notifications until the run ends, as the window's loop does.
  ERunOutcome RunUntilEnded(std::chrono::seconds limit = 60s) {
    const auto until = Clock::now() + limit;
    while (!m_events.outcome && Clock::now() < until) {
      if (auto notification = m_events.queue.Wait(50ms)) m_sequence->OnNotification(*notification);
    }
    EXPECT_TRUE(m_events.outcome) << "the run never ended";
    return m_events.outcome.value_or(ERunOutcome::LocalFailure);
  }
  ERunOutcome Program() {
    m_events.outcome.reset();
    m_sequence->OnProgram(Target());
    return RunUntilEnded();
  }
  ERunOutcome Verify() {
    m_events.outcome.reset();
    m_sequence->OnVerify(Target());
    return RunUntilEnded();
  }
  // The device holds the file's data at its address and nothing anywhere else.
  bool FlashMatches() const { return m_sim->Flash() == ExpectedFlash(); }
  bool FlashBlank() const { return m_sim->Flash() == Bytes(kFlashSize, 0xFF); }
  Bytes ExpectedFlash() const {
    Bytes flash(kFlashSize, 0xFF);
    std::copy(m_data.begin(), m_data.end(), flash.begin() + m_dataOffset);
    return flash;
  }
  std::string LastLog() const { return m_events.log.empty() ? "" : m_events.log.back(); }

  test::CTempDir m_dir;
  CHexImageFile m_file;
  CTestEvents m_events;
  std::string m_address;
  Bytes m_data;
  std::uint32_t m_dataOffset = 0;
  std::unique_ptr<CDeviceSim> m_sim;
  std::unique_ptr<CLoaderLink> m_link;
  std::unique_ptr<CProgramSequence> m_sequence;
};

TEST_F(ProgramSequenceTest, FlashesVerifiesAndStartsTheApplication) {
  UseHost(1);
  StartSim();
  LoadFirmware();
  const std::uint16_t crc = m_file.Range().crc;
  const std::string path = m_file.Path();
  m_sequence->OnProgram(Target());
  EXPECT_EQ(LastLog(), kLogWaitingBootLoader);
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
  // The run's first line names what goes where.
  EXPECT_EQ(m_events.log,
            (std::vector<std::string>{fmt::format("Firmware {} (CRC 0x{:04X}) to the device at {}", path, crc, m_address),
                                      "Waiting Boot Loader...", "Device connected", "Onboard Bootloader Version: 1.2",
                                      "Flash Erased", "Programming completed", "Verification successfull"}));
  // Every change of state was told as it happened, in order.
  EXPECT_EQ(m_events.states, (std::vector<ESequenceState>{ESequenceState::RebootingAndAsking, ESequenceState::Erasing,
                                                          ESequenceState::Programming, ESequenceState::Verifying,
                                                          ESequenceState::Idle}));
  EXPECT_TRUE(FlashMatches());
  EXPECT_TRUE(m_sim->WaitForRun(2s));
  EXPECT_LT(m_sim->RequestCount(CMD_REBOOT), 3u) << "the loader's answer ends the reboot sends";
}

TEST_F(ProgramSequenceTest, SecondRunAfterTheFirstAlsoVerifies) {
  UseHost(2);
  StartSim();
  LoadFirmware();
  ASSERT_EQ(Program(), ERunOutcome::Verified);
  ASSERT_TRUE(m_sim->WaitForRun(2s));
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(m_sim->RunRequests(), 2u);
}

struct FailureCase {
  const char* name;
  int host;
  bool device;
  void (*apply)(CDeviceSimOptions&);
  ERunOutcome outcome;
  const char* lastLog;
};

class SequenceFailures : public ProgramSequenceTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SequenceFailures, EndWithTheirLineAndProgramEnabled) {
  UseHost(GetParam().host);
  if (GetParam().device) {
    CDeviceSimOptions options;
    GetParam().apply(options);
    StartSim(options);
  }
  LoadFirmware();
  EXPECT_EQ(Program(), GetParam().outcome);
  EXPECT_EQ(LastLog().substr(0, std::strlen(GetParam().lastLog)), GetParam().lastLog) << LastLog();
  EXPECT_FALSE(m_link->IsWorkerRunning()) << "a run that ended is over";
  EXPECT_FALSE(m_link->IsPortOpen(PORT_UDP));
  if (m_sim) {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_sim->RunRequests(), 0u) << "no run request after a failure";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SequenceFailures,
    testing::Values(
        FailureCase{"NoDevice", 10, false, nullptr, ERunOutcome::NoResponse, kLogNoResponse},
        FailureCase{"NoBootLoader", 11, true, [](CDeviceSimOptions& o) { o.noBootLoader = true; },
                    ERunOutcome::NoResponse, kLogNoResponse},
        FailureCase{"EraseUnanswered", 12, true, [](CDeviceSimOptions& o) { o.ignoreCommands = {CMD_ERASE}; },
                    ERunOutcome::NoResponse, kLogNoResponse},
        FailureCase{"ProgramUnanswered", 13, true,
                    [](CDeviceSimOptions& o) { o.ignoreCommands = {CMD_PROGRAM}; }, ERunOutcome::NoResponse,
                    kLogNoResponse},
        FailureCase{"VerifyUnanswered", 14, true, [](CDeviceSimOptions& o) { o.ignoreCommands = {CMD_VERIFY}; },
                    ERunOutcome::NoResponse, kLogNoResponse},
        FailureCase{"CrcMismatch", 15, true, [](CDeviceSimOptions& o) { o.flipFlashBit = 0x1D000100; },
                    ERunOutcome::VerificationFailed, "The device's CRC is 0x"}),
    [](const auto& param) { return std::string(param.param.name); });

// Many small UDP stacks answer from a socket of their own: the loader is heard from there.
TEST_F(ProgramSequenceTest, LoaderAnsweringFromAnotherPortVerifies) {
  UseHost(17);
  CDeviceSimOptions options;
  options.replyFromPort = 7001;
  StartSim(options);
  LoadFirmware();
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  EXPECT_EQ(m_link->Stats().loaderPort, 7001);
}

TEST_F(ProgramSequenceTest, NoBootLoaderSendsThreeReboots) {
  UseHost(16);
  CDeviceSimOptions options;
  options.noBootLoader = true;
  StartSim(options);
  LoadFirmware();
  EXPECT_EQ(Program(), ERunOutcome::NoResponse);
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 3u);
  EXPECT_EQ(m_sim->RequestCount(CMD_INFO), 20u);
}

TEST_F(ProgramSequenceTest, ResetOnlyRebootsAndStops) {
  UseHost(20);
  StartSim();
  LoadFirmware();
  m_sequence->OnReset(Target());
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::ResetDone);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 1u);
  EXPECT_EQ(m_sim->RequestCount(CMD_INFO), 0u) << "port 6232 is never opened";
  EXPECT_FALSE(m_sequence->IsResetOnly());
}

TEST_F(ProgramSequenceTest, EmptyAddressIsRefusedAndDoesNotSpoilTheNextRun) {
  UseHost(21);
  StartSim();
  LoadFirmware();
  const CSequenceTarget empty{0, ""};
  m_sequence->OnReset(empty);
  EXPECT_EQ(m_events.outcome, ERunOutcome::InvalidInput);
  EXPECT_EQ(LastLog(), kLogBadAddress);
  EXPECT_FALSE(m_sequence->IsResetOnly()) << "a failed reset does not cut the next run short";
  m_events.outcome.reset();
  m_sequence->OnProgram(empty);
  EXPECT_EQ(m_events.outcome, ERunOutcome::InvalidInput);
  EXPECT_TRUE(m_sim->Requests().empty()) << "nothing was sent";
  EXPECT_EQ(Program(), ERunOutcome::Verified);
}

TEST_F(ProgramSequenceTest, ProgramWithoutAFileSendsNothing) {
  UseHost(22);
  m_sequence->OnProgram(Target());
  EXPECT_EQ(m_events.outcome, ERunOutcome::InvalidInput);
  EXPECT_EQ(LastLog(), kLogNoFile);
}

TEST_F(ProgramSequenceTest, VerifyReplyWithoutACrcIsAFailure) {
  UseHost(23);
  CDeviceSimOptions options;
  options.ignoreCommands = {CMD_VERIFY};
  StartSim(options);
  LoadFirmware();
  m_sequence->OnProgram(Target());
  const auto until = Clock::now() + 20s;
  while (m_sequence->State() != ESequenceState::Verifying && Clock::now() < until) {
    if (auto notification = m_events.queue.Wait(50ms)) m_sequence->OnNotification(*notification);
  }
  ASSERT_EQ(m_sequence->State(), ESequenceState::Verifying);
  const Bytes shortPayload = {0x12};
  m_sequence->OnLoaderReply(CMD_VERIFY, shortPayload);
  EXPECT_EQ(m_events.outcome, ERunOutcome::VerificationFailed);
  ASSERT_GE(m_events.log.size(), 2u);
  EXPECT_EQ(m_events.log[m_events.log.size() - 2], kLogVerificationFailed);
  EXPECT_EQ(LastLog(), kLogNoCrc) << "it says what the reply lacked, not that a CRC differs";
  EXPECT_EQ(m_sim->RunRequests(), 0u);
}

// Outside the state that waits for it, a notification changes nothing: no log line, no
// request, no outcome; not even a verify reply that carries the right CRC.
TEST_F(ProgramSequenceTest, NotificationsOutsideTheirStateChangeNothing) {
  UseHost(24);
  LoadFirmware();
  const std::uint16_t crc = m_file.Range().crc;
  const Bytes matching = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
  m_sequence->OnLoaderReply(CMD_ERASE, {});
  m_sequence->OnLoaderReply(CMD_PROGRAM, {});
  m_sequence->OnLoaderReply(CMD_VERIFY, matching);
  m_sequence->OnLoaderReply(CMD_INFO, Bytes{1, 2});
  m_sequence->OnLoaderTimeout(CMD_INFO);
  m_sequence->OnLoaderTimeout(CMD_REBOOT);
  EXPECT_TRUE(m_events.log.empty());
  EXPECT_TRUE(m_events.states.empty());
  EXPECT_FALSE(m_events.outcome);
  EXPECT_EQ(m_sequence->State(), ESequenceState::Idle);
  EXPECT_EQ(m_sequence->DroppedNotifications(), 6u);
  EXPECT_FALSE(m_link->IsWorkerRunning());
}

TEST_F(ProgramSequenceTest, AnsweredRebootStillReachesTheBootLoader) {
  UseHost(26);
  CDeviceSimOptions options;
  options.answerReboot = true;
  StartSim(options);
  LoadFirmware();
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 1u);
}

struct LossCase {
  const char* name;
  int host;
  int dropRequestsPct;
  int dropRepliesPct;
  int duplicatePct;
  int delayMs;
  std::uint16_t sends;
  bool mustSucceed;
  bool mustFail;
  std::size_t frames = 300;
};

class SequenceUnderFaults : public ProgramSequenceTest, public testing::WithParamInterface<LossCase> {};

// Whatever the link does, success is only ever reported with the file's data in the flash.
TEST_P(SequenceUnderFaults, NeverASuccessWithAWrongFlash) {
  const LossCase& c = GetParam();
  CSequenceTiming timing = FastTiming();
  timing.erase.sends = timing.program.sends = timing.verify.sends = c.sends;
  timing.program.timeoutMs = 150;
  m_sequence = MakeSequence(timing);
  UseHost(c.host);
  CDeviceSimOptions options;
  options.dropRequestsPct = c.dropRequestsPct;
  options.dropRepliesPct = c.dropRepliesPct;
  options.duplicateRepliesPct = c.duplicatePct;
  options.replyDelayMs = c.delayMs;
  options.seed = 1234;
  StartSim(options);
  LoadFirmware(16 * 11 * c.frames);
  const ERunOutcome outcome = Program();
  if (outcome == ERunOutcome::Verified) {
    EXPECT_TRUE(FlashMatches());
  }
  if (c.mustSucceed) {
    EXPECT_EQ(outcome, ERunOutcome::Verified);
  }
  if (c.mustFail) {
    EXPECT_EQ(outcome, ERunOutcome::NoResponse);
    EXPECT_EQ(LastLog(), kLogNoResponse);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, SequenceUnderFaults,
    testing::Values(LossCase{"TenPercentLossEightSends", 30, 10, 10, 0, 0, 8, true, false, 100},
                    LossCase{"HeavyLossThreeSends", 31, 40, 40, 0, 0, 3, false, true},
                    // Each reply pulls a frame, so duplicates multiply the frames in flight: a short file keeps the
                    // flood of late replies small.
                    // Every frame reaches the device: duplicates and late replies must not cost the run.
                    LossCase{"EveryReplyDuplicated", 32, 0, 0, 100, 0, 3, true, false},
                    LossCase{"RepliesLaterThanTheTimeout", 33, 0, 0, 0, 200, 3, true, false, 40}),
    [](const auto& param) { return std::string(param.param.name); });


// The reply-state faults, each through the real sequence against a plain simulated device.
// Every row states the one outcome that is right, what the device's flash must hold, and the
// run must end within the sum of its requests' send budgets.
enum class EFlash { Exact, Blank, Partial };

struct ReplyFaultCase {
  const char* name;
  int host;
  void (*apply)(CDeviceSimOptions&);
  ERunOutcome outcome;
  EFlash flash;
  std::size_t programRequests = 0;  // 0: not checked
  std::size_t programRequestsMax = 0;  // 0: exactly programRequests, else at most this many
};

// The fixture file: an address record, 200 data records, the end record. Frames: the address
// record with 10 data records, 17 of 11, one of 3, and the end record alone.
constexpr std::size_t kFixtureFrames = 20;

CSequenceTiming ReplyFaultTiming() {
  CSequenceTiming timing = FastTiming();
  timing.erase = {3, 300};
  timing.program = {3, 400};
  timing.verify = {3, 300};
  return timing;
}

class ReplyFaults : public ProgramSequenceTest, public testing::WithParamInterface<ReplyFaultCase> {};

TEST_P(ReplyFaults, EndAsTheyMustWithinTheirBound) {
  const ReplyFaultCase& c = GetParam();
  const CSequenceTiming timing = ReplyFaultTiming();
  m_sequence = MakeSequence(timing);
  UseHost(c.host);
  CDeviceSimOptions options;
  options.seed = 99;
  c.apply(options);
  StartSim(options);
  LoadFirmware();
  const auto started = Clock::now();
  EXPECT_EQ(Program(), c.outcome);
  EXPECT_LE(Clock::now() - started, RunBound(timing, kFixtureFrames));
  switch (c.flash) {
    case EFlash::Exact: EXPECT_TRUE(FlashMatches()); break;
    case EFlash::Blank: EXPECT_TRUE(FlashBlank()); break;
    case EFlash::Partial: EXPECT_FALSE(FlashMatches() || FlashBlank()); break;
  }
  if (c.programRequests != 0 && c.programRequestsMax == 0) {
    EXPECT_EQ(m_sim->RequestCount(CMD_PROGRAM), c.programRequests);
  } else if (c.programRequests != 0) {
    EXPECT_GE(m_sim->RequestCount(CMD_PROGRAM), c.programRequests);
    EXPECT_LE(m_sim->RequestCount(CMD_PROGRAM), c.programRequestsMax);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(m_sim->RunRequests(), c.outcome == ERunOutcome::Verified ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyFaults,
    testing::Values(
        // A frame of another code is dropped: the request is sent again and the run goes on.
        ReplyFaultCase{"StrayRebootReply", 40, [](CDeviceSimOptions& o) { o.strayReplies = {{CMD_REBOOT, CMD_VERIFY}}; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        ReplyFaultCase{"StrayInfoReply", 41, [](CDeviceSimOptions& o) { o.strayReplies = {{CMD_INFO, CMD_VERIFY}}; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        ReplyFaultCase{"StrayEraseReply", 42, [](CDeviceSimOptions& o) { o.strayReplies = {{CMD_ERASE, CMD_PROGRAM}}; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        ReplyFaultCase{"StrayProgramReply", 43, [](CDeviceSimOptions& o) { o.strayReplies = {{CMD_PROGRAM, CMD_ERASE}}; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames + 1},
        ReplyFaultCase{"StrayVerifyReply", 44, [](CDeviceSimOptions& o) { o.strayReplies = {{CMD_VERIFY, CMD_PROGRAM}}; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        // A device that always answers with the wrong code has answered nothing.
        ReplyFaultCase{"WrongInfoReply", 45, [](CDeviceSimOptions& o) { o.wrongReplies = {{CMD_INFO, CMD_ERASE}}; },
                       ERunOutcome::NoResponse, EFlash::Blank},
        ReplyFaultCase{"WrongEraseReply", 46, [](CDeviceSimOptions& o) { o.wrongReplies = {{CMD_ERASE, CMD_INFO}}; },
                       ERunOutcome::NoResponse, EFlash::Blank},
        // The first frame, never answered, is sent as often as its time-outs fit its 1.2 s: taken for
        // lost after twice the erase's time (at least the 100 ms floor), then backed off: 0, 100, 300
        // and 700 ms; a machine that wakes late may fit one fewer or one more.
        ReplyFaultCase{"WrongProgramReply", 47, [](CDeviceSimOptions& o) { o.wrongReplies = {{CMD_PROGRAM, CMD_VERIFY}}; },
                       ERunOutcome::NoResponse, EFlash::Partial, 3, 5},
        ReplyFaultCase{"WrongVerifyReply", 48, [](CDeviceSimOptions& o) { o.wrongReplies = {{CMD_VERIFY, CMD_PROGRAM}}; },
                       ERunOutcome::NoResponse, EFlash::Exact, kFixtureFrames},
        // Every frame reaches the device, so copies of replies cost nothing and skip nothing.
        ReplyFaultCase{"EveryReplyDuplicatedBackToBack", 49, [](CDeviceSimOptions& o) { o.duplicateRepliesPct = 100; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        ReplyFaultCase{"EveryReplyDuplicatedLate", 50,
                       [](CDeviceSimOptions& o) {
                         o.duplicateRepliesPct = 100;
                         o.duplicateDelayMs = 60;
                       },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        ReplyFaultCase{"DuplicateEraseReplyDoesNotRewind", 51,
                       [](CDeviceSimOptions& o) {
                         o.duplicateRepliesPct = 100;
                         o.duplicateCommands = {CMD_ERASE};
                         o.duplicateDelayMs = 2;
                       },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames},
        // No sequence number tells a late copy from the answer to a lost frame: the run goes on
        // without that frame, and the device's CRC ends it in an honest failure.
        ReplyFaultCase{"LateCopyHidesALostFrame", 52,
                       [](CDeviceSimOptions& o) {
                         o.duplicateRepliesPct = 100;
                         o.duplicateCommands = {CMD_PROGRAM};
                         o.duplicateDelayMs = 60;
                         o.ignoreProgramFrames = {5};
                       },
                       ERunOutcome::VerificationFailed, EFlash::Partial, kFixtureFrames},
        ReplyFaultCase{"LostProgramRepliesAreResent", 53,
                       [](CDeviceSimOptions& o) { o.dropProgramReplies = {1, 2, 7, 20}; },
                       ERunOutcome::Verified, EFlash::Exact, kFixtureFrames + 4}),
    [](const auto& param) { return std::string(param.param.name); });

// A lost reply makes the device get a frame twice; it applies both copies. With data on both
// sides of a 64 KiB boundary the file has an address record mid-run: a copy that carried data
// before that record would write it again at the new base.
TEST_F(ProgramSequenceTest, FrameAppliedTwiceWritesTheSameBytes) {
  UseHost(54);
  CDeviceSimOptions options;
  // Frames: address + 10 data, 6 data, address + 10 data, 6 data, the end record. The first
  // copies of frames 2 and 3 lose their replies.
  options.dropProgramReplies = {2, 4};
  StartSim(options);
  LoadFirmware(512, 0xFF00);
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches()) << "nothing written anywhere else";
}

TEST_F(ProgramSequenceTest, RecordAcrossTheWindowEdgeVerifiesAgainstTheDevice) {
  UseHost(55);
  StartSim();
  const Bytes straddling = {1, 2, 3, 4, 5, 6};
  Load(m_dir.Write("edge.hex", WriteHex(0x1CFFFFFD, straddling)));
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  const Bytes flash = m_sim->Flash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 4), (Bytes{4, 5, 6, 0xFF}));
}

// Info replies held back 500 ms: the first connects, the erase goes unanswered and the run ends
// with "No Response" while more of them are still arriving. They must start nothing.
TEST_F(ProgramSequenceTest, LateRepliesAfterTheEndStartNothing) {
  CSequenceTiming timing = FastTiming();
  timing.erase = {3, 100};
  m_sequence = MakeSequence(timing);
  UseHost(57);
  CDeviceSimOptions options;
  options.ignoreCommands = {CMD_ERASE};
  options.replyDelayMs = 500;
  StartSim(options);
  LoadFirmware();
  const auto started = Clock::now();
  EXPECT_EQ(Program(), ERunOutcome::NoResponse);
  EXPECT_LE(Clock::now() - started, RunBound(timing, 0));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(m_sim->RequestCount(CMD_ERASE), 3u);
  EXPECT_EQ(m_sim->RequestCount(CMD_PROGRAM), 0u);
  EXPECT_EQ(m_events.queue.Size(), 0u) << "no worker left to post anything";
  EXPECT_EQ(m_sequence->State(), ESequenceState::Idle);
}

// Sends verify replies that carry the right CRC to the tool's own port, from somewhere that is
// not the device's boot loader, for as long as the test lasts.
class CSpoofer {
 public:
  CSpoofer(const std::string& fromAddress, std::uint16_t fromPort, const std::string& device, CLoaderLink& link,
           std::uint16_t crc)
      : m_thread([=, this, &link] { Loop(fromAddress, fromPort, device, link, crc); }) {}
  ~CSpoofer() {
    m_stop = true;
    m_thread.join();
  }
  int Sent() const { return m_sent; }

 private:
  void Loop(const std::string& fromAddress, std::uint16_t fromPort, const std::string& device, CLoaderLink& link,
            std::uint16_t crc) {
    platform::CUdpSocket socket;
    std::string ignored;
    socket.Bind({test::NetworkAddress(fromAddress), fromPort}, ignored);
    const std::uint8_t data[] = {CMD_VERIFY, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
    std::uint8_t frame[16];
    const std::size_t length = EncodeFrame(data, sizeof data, frame);
    // Bounded: at most 30 s of sends, 5 ms apart.
    for (int i = 0; i < 6000 && !m_stop; ++i) {
      if (const std::uint16_t port = link.LocalPort()) {
        int code = 0;
        socket.SendTo({test::NetworkAddress(device), port}, frame, length, code);
        ++m_sent;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_sent{0};
  std::thread m_thread;
};

// The device never answers verify; forged answers with the right CRC arrive all through the
// run, from another port of the device's address and from another address.
TEST_F(ProgramSequenceTest, ForgedVerifyRepliesDecideNothing) {
  m_sequence = MakeSequence(ReplyFaultTiming());
  for (const int fromHost : {58, 59}) {
    m_events.outcome.reset();
    UseHost(58);
    CDeviceSimOptions options;
    options.ignoreCommands = {CMD_VERIFY};
    StartSim(options);
    LoadFirmware();
    const std::uint16_t crc = m_file.Range().crc;
    CSpoofer spoofer(test::LoopbackAddress(kBlock, fromHost), 7002, m_address, *m_link, crc);
    EXPECT_EQ(Program(), ERunOutcome::NoResponse) << "from host " << fromHost;
    EXPECT_GT(spoofer.Sent(), 10);
    EXPECT_EQ(m_sim->RunRequests(), 0u);
    m_sim.reset();
  }
}


// The wait for the boot loader, with the programs' own timing: the loader is asked from the
// first reboot send and its first answer ends the reboot phase.
class RebootPhaseTest : public ProgramSequenceTest {
 protected:
  // Runs until "Device connected" or the end of the run; the time it took from Program.
  std::optional<Clock::duration> TimeToConnect(CSequenceTiming timing = {}) {
    m_sequence = MakeSequence(timing);
    LoadFirmware();
    const auto started = Clock::now();
    m_sequence->OnProgram(Target());
    const auto until = started + 20s;
    while (!m_events.outcome && Clock::now() < until) {
      if (auto notification = m_events.queue.Wait(20ms)) m_sequence->OnNotification(*notification);
      if (std::find(m_events.log.begin(), m_events.log.end(), kLogDeviceConnected) != m_events.log.end()) {
        return Clock::now() - started;
      }
    }
    return std::nullopt;
  }
  void StartDevice(int bootDelayMs, bool inBootLoader = false) {
    CDeviceSimOptions options;
    options.startInBootLoader = inBootLoader;
    options.address = m_address;
    options.bootDelayMs = bootDelayMs;
    m_sim = std::make_unique<CDeviceSim>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(error)) << error;
  }
  std::vector<std::uint8_t> RequestOrder() const {
    std::vector<std::uint8_t> order;
    for (const auto& request : m_sim->Requests()) order.push_back(request.command);
    return order;
  }
};

TEST_F(RebootPhaseTest, ConnectsAsSoonAsTheLoaderIsUp) {
  UseHost(60);
  StartDevice(200);
  const auto took = TimeToConnect();
  ASSERT_TRUE(took);
  EXPECT_LT(*took, 1s) << "a 200 ms boot must not wait out the reboot sends";
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 1u) << "no reboot send after the loader answered";
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
}

// The loader is asked from the first reboot send, every 25 ms: one already up is found without
// waiting out a reboot send. A loaded machine may answer the first ask after the second has
// gone out, so the test holds the tool to its pace, not to a single ask.
TEST_F(RebootPhaseTest, LoaderAlreadyRunningIsFoundAtOnce) {
  UseHost(61);
  StartDevice(200, true);
  const auto took = TimeToConnect();
  ASSERT_TRUE(took);
  EXPECT_LT(*took, 1s) << "a loader already up must not wait out the reboot sends";
  EXPECT_LE(m_sim->RequestCount(CMD_INFO), 1u + static_cast<std::size_t>(*took / 25ms)) << "asked more often than every 25 ms";
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
}

TEST_F(RebootPhaseTest, LoaderThatComesUpLateStillConnects) {
  UseHost(62);
  StartDevice(4000);
  const auto took = TimeToConnect();
  ASSERT_TRUE(took);
  EXPECT_GT(*took, 3900ms);
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 3u) << "all three, then the loader alone";
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
}

TEST_F(RebootPhaseTest, FixedPhaseSendsEveryRebootBeforeAskingTheLoader) {
  UseHost(63);
  StartDevice(20);
  CSequenceTiming timing;
  timing.rebootPhase = ERebootPhase::Fixed;
  timing.reboot = {3, 300};
  const auto took = TimeToConnect(timing);
  ASSERT_TRUE(took);
  const auto order = RequestOrder();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(order.begin(), order.begin() + 4),
            (std::vector<std::uint8_t>{CMD_REBOOT, CMD_REBOOT, CMD_REBOOT, CMD_INFO}));
  // The last reboot send is given up after one pass, not a full 300 ms.
  EXPECT_GE(*took, 600ms);
  EXPECT_LT(*took, 850ms);
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
}


// Asking before erasing: against a device programmed with one file, the same file and
// another, only asking or asking first. The device's own log shows what was sent.
struct ModeCase {
  const char* name;
  int host;
  EProgramMode mode;
  bool sameFile;
  ERunOutcome outcome;
  bool erasesAndWrites;
};

class ProgramModes : public ProgramSequenceTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(ProgramModes, AskBeforeAnythingIsErased) {
  const ModeCase& c = GetParam();
  UseHost(c.host);
  StartSim();
  LoadFirmware();
  ASSERT_EQ(Program(), ERunOutcome::Verified);
  ASSERT_TRUE(m_sim->WaitForRun(2s));
  const Bytes before = m_sim->Flash();
  const std::size_t erases = m_sim->RequestCount(CMD_ERASE);
  const std::size_t frames = m_sim->RequestCount(CMD_PROGRAM);
  if (!c.sameFile) LoadFirmware(16 * 100, 0x400);
  m_sequence->SetSkipIfSame(c.mode == EProgramMode::SkipIfSame);
  EXPECT_EQ(c.mode == EProgramMode::VerifyOnly ? Verify() : Program(), c.outcome);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m_sim->RunRequests(), 2u) << "the device is started in every case";
  EXPECT_EQ(m_sim->RequestCount(CMD_ERASE) > erases, c.erasesAndWrites);
  EXPECT_EQ(m_sim->RequestCount(CMD_PROGRAM) > frames, c.erasesAndWrites);
  if (c.erasesAndWrites) {
    EXPECT_TRUE(FlashMatches());
  } else {
    EXPECT_TRUE(m_sim->Flash() == before) << "nothing erased or written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProgramModes,
    testing::Values(ModeCase{"VerifySame", 70, EProgramMode::VerifyOnly, true, ERunOutcome::Verified, false},
                    ModeCase{"VerifyOther", 71, EProgramMode::VerifyOnly, false, ERunOutcome::VerificationFailed, false},
                    ModeCase{"SkipIfSameSame", 72, EProgramMode::SkipIfSame, true, ERunOutcome::UpToDate, false},
                    ModeCase{"SkipIfSameOther", 73, EProgramMode::SkipIfSame, false, ERunOutcome::Verified, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace flashgate

namespace flashgate {
namespace {

// A file the device can check only in part: 64 bytes at the start of the window, 64 bytes
// 16 KiB on (so the range has blank blocks of equal CRC between them) and 3 KiB of boot flash.
struct CBootFlashFile {
  Bytes low = test::RandomBytes(64, 31);
  Bytes high = test::RandomBytes(64, 32);
  Bytes boot = test::RandomBytes(3 * 1024, 33);
  std::string Text() const {
    const CHexBlock blocks[] = {{0x1D000000, low}, {0x1D004000, high}, {0x1FC00000, boot}};
    return WriteHex(blocks);
  }
  bool HeldBy(const CDeviceSim& sim) const {
    Bytes flash(kFlashSize, 0xFF);
    std::copy(low.begin(), low.end(), flash.begin());
    std::copy(high.begin(), high.end(), flash.begin() + 0x4000);
    Bytes bootFlash(kSimBootFlashSize, 0xFF);
    std::copy(boot.begin(), boot.end(), bootFlash.begin());
    const Bytes got = sim.Flash();
    const Bytes gotBoot = sim.BootFlash();
    for (std::size_t i = 0; i < flash.size(); ++i) {
      if (got[i] != flash[i]) {
        ADD_FAILURE() << fmt::format("program flash differs first at 0x{:08X}: {:02X} for {:02X}", kFlashBase + i, got[i], flash[i]);
        break;
      }
    }
    for (std::size_t i = 0; i < bootFlash.size(); ++i) {
      if (gotBoot[i] != bootFlash[i]) {
        ADD_FAILURE() << fmt::format("boot flash differs first at 0x{:08X}: {:02X} for {:02X}", kBootFlashBase + i, gotBoot[i], bootFlash[i]);
        break;
      }
    }
    return got == flash && gotBoot == bootFlash;
  }
};

struct LateCopyCase {
  const char* name;
  int host;
  int duplicateDelayMs;
  int dropRequestsPct;
  int dropRepliesPct;
  // Within the guard the link waits out every copy, so each run verifies with both flashes
  // exact; past it, a lost boot-flash frame cannot be ruled out and no run may claim success.
  bool withinGuard;
  // The spell before boot-flash frames and its cap: within the guard, far longer than any copy
  // or the answer to a re-sent request comes, even in a slow sanitizer build.
  std::chrono::milliseconds uncheckedFloor;
  std::chrono::milliseconds cap;
};

class LateCopiesWithBootFlash : public ProgramSequenceTest, public testing::WithParamInterface<LateCopyCase> {};

// Every reply is repeated late while requests (and replies) are lost, over a fixed table of
// seeds: the re-flash, then the check of what the device holds, block by block.
TEST_P(LateCopiesWithBootFlash, NoSuccessUnlessBothFlashesAreExact) {
  const LateCopyCase& c = GetParam();
  CSequenceTiming timing = FastTiming();
  // Enough sends that no request runs out of them at these losses; few enough that the wait for
  // the answers a re-sent request may still get (its whole budget) stays short.
  timing.erase.sends = timing.program.sends = timing.verify.sends = 5;
  timing.program.timeoutMs = 120;
  timing.verify.timeoutMs = 300;
  timing.quiet.uncheckedFloor = c.uncheckedFloor;
  timing.quiet.cap = c.cap;
  const CBootFlashFile file;
  for (const std::uint32_t seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    m_sequence = MakeSequence(timing);
    while (m_events.queue.Wait(0ms)) {
    }
    UseHost(c.host);
    CDeviceSimOptions options;
    options.duplicateRepliesPct = 100;
    options.duplicateDelayMs = c.duplicateDelayMs;
    options.dropRequestsPct = c.dropRequestsPct;
    options.dropRepliesPct = c.dropRepliesPct;
    options.seed = seed;
    StartSim(options);
    Load(m_dir.Write("boot.hex", file.Text()));
    const ERunOutcome programmed = Program();
    if (!c.withinGuard) {
      EXPECT_EQ(programmed, ERunOutcome::VerificationFailed);
      EXPECT_TRUE(m_sequence->Report().lateCopySeen);
      EXPECT_EQ(m_sim->RunRequests(), 0u) << "the application is not started";
      continue;
    }
    EXPECT_EQ(programmed, ERunOutcome::Verified);
    EXPECT_TRUE(file.HeldBy(*m_sim));
    EXPECT_GT(m_link->Stats().heldRequests, 0u);
    m_sim->WaitForRun(1s);  // the run request is sent once, and may be lost too
    EXPECT_EQ(Verify(), ERunOutcome::PartlyVerified) << "every block matched; the boot flash cannot be checked";
    EXPECT_EQ(m_sequence->Report().blocksMatched, 5u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LateCopiesWithBootFlash,
    testing::Values(LateCopyCase{"LostRequests", 80, 30, 10, 0, true, 120ms, 250ms},
                    LateCopyCase{"LostRequestsAndReplies", 81, 30, 10, 10, true, 120ms, 250ms},
                    LateCopyCase{"BackToBack", 82, 0, 10, 10, true, 120ms, 250ms},
                    LateCopyCase{"LaterThanTheGuard", 83, 200, 10, 0, false, 50ms, 100ms}),
    [](const auto& param) { return std::string(param.param.name); });


// A reply held back longer than the re-send spacing: the frame is sent again and answered, and
// the held answer comes later. Nothing tells it from the next frame's answer, so a boot-flash
// frame that follows waits until the re-sent frame's reply lifetime has passed (its budget,
// where that is longer), with the link quiet; the held answer is drained meanwhile, and a lost
// boot-flash frame is then sent again, never skipped. Holds around the budget, where the budget
// alone was once waited for, and up to well below the lifetime: every run verifies with both
// flashes exact. (A reply held past the lifetime is beyond what any wait can tell.)
struct HeldReplyCase {
  const char* name;
  int host;
  double holdOfBudget;   // frame 1's first answer is held this many times its request's budget
  bool retriesCounted;   // as --retries 3: four sends at most, 200 ms apart
};

class HeldReplies : public ProgramSequenceTest, public testing::WithParamInterface<HeldReplyCase> {};

TEST_P(HeldReplies, TheRunVerifiesWithBothFlashesExact) {
  const HeldReplyCase& c = GetParam();
  CSequenceTiming timing = FastTiming();
  // Scaled from the programs' 1 s spacing and 5 s lifetime, with the lifetime well clear of
  // the longest hold, so a loaded machine that wakes late does not reach it.
  timing.program = {3, 200};
  if (c.retriesCounted) {
    timing.program = {4, 200};
    timing.resend.limitSends = true;
  }
  timing.quiet.replyLifetime = 2s;
  // The limit on the wait for quiet after what was owed, shorter than the holds: that limit
  // runs from the end of the wait for the held answer, not from the hold's start.
  timing.quiet.holdLimit = 250ms;
  m_sequence = MakeSequence(timing);
  UseHost(c.host);
  const CBootFlashFile file;
  CDeviceSimOptions options;
  const int budgetMs = timing.program.sends * timing.program.timeoutMs;
  options.holdFrame = 1;
  options.holdFrameMs = static_cast<int>(c.holdOfBudget * budgetMs);
  options.loseFrame = 2;  // a boot-flash frame
  StartSim(options);
  Load(m_dir.Write("boot.hex", file.Text()));
  EXPECT_EQ(Program(), ERunOutcome::Verified) << m_events.log.back();
  EXPECT_TRUE(file.HeldBy(*m_sim));
  EXPECT_GE(m_link->Stats().surplusAnswers, 1u) << "the held answer was drained as the re-sent frame's";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HeldReplies,
    testing::Values(HeldReplyCase{"HalfTheBudget", 100, 0.5, false}, HeldReplyCase{"NearlyTheBudget", 101, 0.9, false},
                    HeldReplyCase{"TheBudget", 102, 1.0, false}, HeldReplyCase{"JustPastTheBudget", 103, 1.05, false},
                    HeldReplyCase{"PastTheBudget", 104, 1.1, false}, HeldReplyCase{"HalfAsLongAgain", 105, 1.5, false},
                    // --retries 3's holds of 1.1, 2, 3.5 and 4.3 s against its 4 s budget.
                    HeldReplyCase{"RetriesShort", 106, 0.275, true}, HeldReplyCase{"RetriesHalf", 107, 0.5, true},
                    HeldReplyCase{"RetriesLong", 108, 0.875, true}, HeldReplyCase{"RetriesPast", 109, 1.075, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Random holds and lost requests: whatever the mix, no run is a success with a wrong flash.
TEST_F(ProgramSequenceTest, RandomHoldsAndLostRequestsGiveNoFalseSuccess) {
  CSequenceTiming timing = FastTiming();
  timing.program = {3, 500};
  timing.quiet.replyLifetime = 2s;
  const CBootFlashFile file;
  std::size_t verified = 0;
  const std::uint32_t seeds[] = {21, 22, 23, 24};
  for (const std::uint32_t seed : seeds) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    m_sequence = MakeSequence(timing);
    while (m_events.queue.Wait(0ms)) {
    }
    UseHost(85);
    CDeviceSimOptions options;
    options.holdRepliesPct = 10;
    options.holdMinMs = 550;
    options.holdMaxMs = 1250;
    options.dropRequestsPct = 5;
    options.seed = seed;
    StartSim(options);
    Load(m_dir.Write("boot.hex", file.Text()));
    const ERunOutcome outcome = Program();
    if (outcome == ERunOutcome::Verified) {
      ++verified;
      EXPECT_TRUE(file.HeldBy(*m_sim)) << "verified, so both flashes hold the file";
    } else {
      EXPECT_EQ(m_sim->RunRequests(), 0u) << "a failed run starts nothing";
    }
  }
  EXPECT_GE(verified * 2, std::size(seeds)) << "most runs verify";
}

// A slow verify sent again before the device's CRC was done is answered twice, one CRC's time
// apart (the device takes one request at a time). A block whose CRC repeats one asked before,
// which nothing else checks, is asked only after that second answer was drained: before, the
// second answer would pass for its own. Here the first block's CRC, and the second's, are the
// whole range's (0: the first block ends in its own CRC, and the second is zeros).
TEST_F(ProgramSequenceTest, ASlowVerifysSecondAnswerIsDrainedBeforeARepeatedBlockIsAsked) {
  CSequenceTiming timing = FastTiming();
  timing.verify = {2, 250};
  timing.quiet.replyLifetime = 300ms;
  m_sequence = MakeSequence(timing);
  UseHost(110);
  CDeviceSimOptions options;
  options.verifyTimeMs = 400;
  StartSim(options);
  Bytes data = test::RandomBytes(kVerifyBlockSize - 2, 41);
  const std::uint16_t crc = Crc16(data.data(), static_cast<std::uint32_t>(data.size()));
  data.push_back(static_cast<std::uint8_t>(crc >> 8));
  data.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  data.resize(2 * kVerifyBlockSize, 0x00);
  m_data = data;
  Load(m_dir.Write("repeats.hex", WriteHex(0x1D000000, data)));
  ASSERT_EQ(m_file.Range().crc, 0);
  m_sequence->SetVerifyBlocks(true);
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  std::vector<Clock::time_point> verifies;
  for (const CSimRequest& request : m_sim->Requests()) {
    if (request.command == CMD_VERIFY) verifies.push_back(request.time);
  }
  // Each request twice, the second copy 250 ms after the first, and each asked only once the
  // device answered both copies of the one before.
  ASSERT_EQ(verifies.size(), 6u);
  const auto work = std::chrono::milliseconds(options.verifyTimeMs);
  EXPECT_GE(verifies[2] - verifies[0], 2 * work) << "the first block waited for the whole range's second answer";
  EXPECT_GE(verifies[4] - verifies[2], 2 * work) << "the second block waited for the first block's second answer";
  EXPECT_GE(m_link->Stats().surplusAnswers, 2u) << "each second answer before the last request's was drained";
}

// An erase that takes longer than its re-send spacing: the device erases once for each copy it
// got, one after the other, and answers each. The first frame waits for those answers instead
// of queueing behind an erase, and they switch no quiet spell on.
TEST_F(ProgramSequenceTest, AnEraseLongerThanItsSpacingVerifies) {
  UseHost(86);
  CSequenceTiming timing = FastTiming();
  timing.erase = {3, 300};  // sends at 0, 300 and 600 ms; answers at 700, 1400 and 2100 ms
  m_sequence = MakeSequence(timing);
  CDeviceSimOptions options;
  options.address = m_address;
  options.bootDelayMs = 20;
  options.eraseTimeMs = 700;
  m_sim = std::make_unique<CDeviceSim>(options);
  std::string error;
  ASSERT_TRUE(m_sim->Start(error)) << error;
  LoadFirmware();
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  EXPECT_EQ(m_sim->RequestCount(CMD_ERASE), 3u);
  const CLinkStats stats = m_link->Stats();
  EXPECT_EQ(stats.surplusAnswers, 2u) << "the further erase answers are the device's to our own requests";
  EXPECT_EQ(stats.longestCopyLagMs, 0.0) << "no copy was seen, so no quiet spell came on";
  EXPECT_EQ(stats.resends, 2u);
}

}  // namespace
}  // namespace flashgate

namespace flashgate {
namespace {

// The re-send timing the programs use, learned from the device's answers; only the waits for the
// application and the loader are short.
CSequenceTiming LearnedTiming() {
  CSequenceTiming timing;
  timing.reboot = {3, 30};
  timing.info = {100, 30};
  return timing;
}

struct LossCaseLearned {
  const char* name;
  int host;
  int dropRepliesPct;
  int dropRequestsPct;
};

class LearnedResends : public ProgramSequenceTest, public testing::WithParamInterface<LossCaseLearned> {};

// Every loss costs one re-send, soon after the learned time-out: as many re-sends as the device
// lost, and only a few more (a re-send that was only early is answered twice, and counted so).
TEST_P(LearnedResends, EachLossCostsOneResend) {
  const LossCaseLearned& c = GetParam();
  m_sequence = MakeSequence(LearnedTiming());
  UseHost(c.host);
  CDeviceSimOptions options;
  options.dropRepliesPct = c.dropRepliesPct;
  options.dropRequestsPct = c.dropRequestsPct;
  options.seed = 5;
  StartSim(options);
  LoadFirmware(16 * 11 * 200);
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  std::size_t droppedRequests = 0;
  for (const CSimRequest& request : m_sim->Requests()) {
    droppedRequests += request.dropped && (request.command == CMD_PROGRAM || request.command == CMD_VERIFY);
  }
  const std::uint64_t lost = droppedRequests + m_sim->DroppedReplies();
  const CLinkStats stats = m_link->Stats();
  EXPECT_GT(lost, 0u);
  EXPECT_GE(stats.resends, lost) << "every loss is sent again";
  EXPECT_LE(stats.resends - stats.earlyResends, lost + 2) << "and a loss costs one re-send, seldom more";
  EXPECT_LT(stats.frameResendMs, 100.0) << "learned, not the seed's 1 s";
}

INSTANTIATE_TEST_SUITE_P(Links, LearnedResends,
                         testing::Values(LossCaseLearned{"RepliesLost", 90, 5, 0},
                                         LossCaseLearned{"RequestsLost", 91, 0, 5}),
                         [](const auto& param) { return std::string(param.param.name); });

struct SlowDeviceCase {
  const char* name;
  int host;
  int replyDelayMs;
  int replyJitterMs;
};

class SlowDevices : public ProgramSequenceTest, public testing::WithParamInterface<SlowDeviceCase> {};

// A device that takes 20 ms to answer, or anywhere from 0 to 30 ms: the learned time-out waits
// for it, so almost no frame is sent twice (1%, and a stray one a busy machine may add).
TEST_P(SlowDevices, AlmostNoFrameIsSentTwice) {
  const SlowDeviceCase& c = GetParam();
  m_sequence = MakeSequence(LearnedTiming());
  UseHost(c.host);
  CDeviceSimOptions options;
  options.replyDelayMs = c.replyDelayMs;
  options.replyJitterMs = c.replyJitterMs;
  StartSim(options);
  constexpr std::size_t kFrames = 100;
  LoadFirmware(16 * 11 * kFrames);
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  std::size_t twice = 0;
  for (const CSimRequest& request : m_sim->Requests()) twice += request.command == CMD_PROGRAM && request.again;
  EXPECT_LE(twice, kFrames / 100 + 2);
}

INSTANTIATE_TEST_SUITE_P(Devices, SlowDevices,
                         testing::Values(SlowDeviceCase{"TwentyMs", 92, 20, 0}, SlowDeviceCase{"Wandering", 93, 0, 30}),
                         [](const auto& param) { return std::string(param.param.name); });

// A device that stops for 2 s in the middle of programming: the frame is sent again more often
// than once a second at first, backing off, and within its 3 s the device answers; verified
// with the default retries.
TEST_F(ProgramSequenceTest, ADeviceThatStallsForTwoSecondsStillVerifies) {
  m_sequence = MakeSequence(LearnedTiming());
  UseHost(94);
  CDeviceSimOptions options;
  options.stallFrame = 20;
  options.stallMs = 2000;
  StartSim(options);
  LoadFirmware(16 * 11 * 60);
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
  EXPECT_GT(m_link->Stats().resends, 2u) << "sent again more often than the seed's 1 s spacing would";
}

}  // namespace
}  // namespace flashgate
