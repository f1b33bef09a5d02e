/*
 * Runs CProgramSequence against a simulated device on a loopback address and checks the log, the
 * outcome, the flash and the number of requests sent. CTestWindow records what the sequence tells
 * it, and its queue takes the engine's notifications, which RunUntilEnded hands back to the
 * sequence on the test's own thread. UseHost must come before StartSim, which copies the address,
 * and LoadFirmware before Program, which is refused without a file. Two tests feed replies
 * straight into OnLoaderReply and need no device.
 */
#include "ui/program_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "image/hex_writer.h"
#include "protocol/notify_queue.h"
#include "sim/device_sim.h"
#include "fast_timing.h"
#include "test_support.h"

namespace flashgate {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Shared by all the tests here; each case passes a different host number, so that cases do not
// meet on one address.
constexpr int kBlock = 2;

using test::FastTiming;

class CTestWindow : public CSequenceWindow {
 public:
  void AppendLog(const std::string& text) override { log.push_back(text); }
  void ClearLog() override { log.clear(); }
  void EnableProgram(bool enable) override { programEnabled = enable; }
  std::optional<std::uint32_t> ReadDeviceAddress() override { return address; }
  void StartProgressTimer() override { ++progressTimerStarts; }
  CNotifyTarget& NotifyTarget() override { return queue; }
  void RunEnded(ERunOutcome ended) override { outcome = ended; }

  std::vector<std::string> log;
  bool programEnabled = false;
  // Left empty, it stands for an address the operator has not completed.
  std::optional<std::uint32_t> address;
  int progressTimerStarts = 0;
  // Empty until RunEnded is called. It keeps its value afterwards, so it must be reset before
  // another run is waited for.
  std::optional<ERunOutcome> outcome;
  CNotifyQueue queue;
};

class ProgramSequenceTest : public testing::Test {
 protected:
  void SetUp() override { m_sequence = std::make_unique<CProgramSequence>(m_window, FastTiming()); }

  void UseHost(int host) {
    m_address = test::LoopbackAddress(kBlock, host);
    m_window.address = test::NetworkAddress(m_address);
  }
  // The address, boot delay and erase time are set here over whatever the caller passed; the other
  // options are kept.
  void StartSim(CDeviceSimOptions options = {}) {
    options.address = m_address;
    options.bootDelayMs = 20;
    options.eraseTimeMs = 5;
    m_sim = std::make_unique<CDeviceSim>(options);
    std::string error;
    ASSERT_TRUE(m_sim->Start(error)) << error;
  }
  // The bytes stay in m_data for FlashMatches to compare with. The default is 3200 bytes.
  void LoadFirmware(std::size_t bytes = 16 * 200) {
    m_data = test::RandomBytes(bytes, 21);
    ASSERT_TRUE(m_sequence->LoadFirmware(m_dir.Write("fw.hex", WriteHex(0x1D000000, m_data))));
  }
  // Handles notifications until the run ends, as the window's loop does.
  ERunOutcome RunUntilEnded(std::chrono::seconds limit = 60s) {
    // The limit is checked between waits of at most 50 ms, so a silent queue cannot hang the test.
    // A run that never ends fails the test and yields LocalFailure as a filler.
    const auto until = Clock::now() + limit;
    while (!m_window.outcome && Clock::now() < until) {
      if (auto notification = m_window.queue.Wait(50ms)) m_sequence->OnNotification(*notification);
    }
    EXPECT_TRUE(m_window.outcome) << "the run never ended";
    return m_window.outcome.value_or(ERunOutcome::LocalFailure);
  }
  ERunOutcome Program() {
    // Without this, a second run would return the first one's outcome before handling a single
    // notification.
    m_window.outcome.reset();
    m_sequence->OnProgram();
    return RunUntilEnded();
  }
  // Compares from the first byte of the flash, so the simulated flash has to begin at 0x1D000000,
  // where LoadFirmware places the image. Bytes past the image are not looked at.
  bool FlashMatches() const {
    const Bytes flash = m_sim->Flash();
    return std::equal(m_data.begin(), m_data.end(), flash.begin());
  }
  std::string LastLog() const { return m_window.log.empty() ? "" : m_window.log.back(); }

  test::CTempDir m_dir;
  CTestWindow m_window;
  std::string m_address;
  Bytes m_data;
  std::unique_ptr<CDeviceSim> m_sim;
  // Declared last to be destroyed first: it refers to m_window, whose queue its worker is given as
  // the target.
  std::unique_ptr<CProgramSequence> m_sequence;
};

TEST_F(ProgramSequenceTest, FlashesVerifiesAndStartsTheApplication) {
  UseHost(1);
  StartSim();
  EXPECT_FALSE(m_window.programEnabled);
  LoadFirmware();
  EXPECT_EQ(m_window.log, (std::vector<std::string>{kLogHexLoaded}));
  EXPECT_TRUE(m_window.programEnabled);
  m_sequence->OnProgram();
  EXPECT_EQ(LastLog(), kLogWaitingBootLoader);
  EXPECT_FALSE(m_window.programEnabled);
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
  // The load and waiting lines are gone because the first info reply clears the log.
  EXPECT_EQ(m_window.log, (std::vector<std::string>{"Device connected", "Onboard Bootloader Version: 1.2",
                                                    "Flash Erased", "Programming completed",
                                                    "Verification successfull"}));
  EXPECT_TRUE(m_window.programEnabled);
  EXPECT_EQ(m_window.progressTimerStarts, 1);
  EXPECT_TRUE(FlashMatches());
  // Verified is reported without waiting for the run request to be answered, so its arrival is
  // awaited separately.
  EXPECT_TRUE(m_sim->WaitForRun(2s));
  // The simulator leaves the reboot unanswered here, so all three sends go out before the timeout
  // moves the run on.
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 3u);
}

TEST_F(ProgramSequenceTest, SecondRunAfterTheFirstAlsoVerifies) {
  UseHost(2);
  StartSim();
  LoadFirmware();
  ASSERT_EQ(Program(), ERunOutcome::Verified);
  // The first run's last request must have reached the device before the second run closes the
  // port.
  ASSERT_TRUE(m_sim->WaitForRun(2s));
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  // Leaves time for a surplus run request to arrive, so that a count of two means one for each
  // run.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(m_sim->RunRequests(), 2u);
}

struct FailureCase {
  const char* name;
  int host;
  bool device;
  // Called only when device is true, so the case without a device can leave it null.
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
  EXPECT_EQ(LastLog(), GetParam().lastLog);
  EXPECT_TRUE(m_window.programEnabled);
  // There is no simulator in the case without a device. In the others the pause lets a wrongly
  // sent run request arrive before the count.
  if (m_sim) {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_sim->RunRequests(), 0u) << "no run request after a failure";
  }
}

// With no device the reboot still times out as expected, and the run fails only at the info
// request. The flipped bit at 0x1D000100 lies 256 bytes into the 3200-byte image, so programming
// completes and only the CRC shows the damage.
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
                    ERunOutcome::VerificationFailed, kLogVerificationFailed}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ProgramSequenceTest, NoBootLoaderSendsThreeReboots) {
  UseHost(16);
  CDeviceSimOptions options;
  options.noBootLoader = true;
  StartSim(options);
  LoadFirmware();
  EXPECT_EQ(Program(), ERunOutcome::NoResponse);
  // The silence after three reboots is taken as success; it is the twenty unanswered info requests
  // that end the run.
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 3u);
  EXPECT_EQ(m_sim->RequestCount(CMD_INFO), 20u);
}

TEST_F(ProgramSequenceTest, ResetOnlyRebootsAndStops) {
  UseHost(20);
  StartSim();
  LoadFirmware();
  m_sequence->OnReset();
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::ResetDone);
  // Far longer than the 20 ms boot delay, so an info request sent by mistake would be counted.
  std::this_thread::sleep_for(100ms);
  // A reset uses its own timing, with one send where Program makes three.
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 1u);
  EXPECT_EQ(m_sim->RequestCount(CMD_INFO), 0u) << "port 6232 is never opened";
  EXPECT_FALSE(m_sequence->IsResetOnly());
  EXPECT_TRUE(m_window.programEnabled);
}

TEST_F(ProgramSequenceTest, EmptyAddressIsRefusedAndDoesNotSpoilTheNextRun) {
  UseHost(21);
  StartSim();
  LoadFirmware();
  const auto address = m_window.address;
  m_window.address.reset();
  m_sequence->OnReset();
  EXPECT_EQ(m_window.outcome, ERunOutcome::InvalidInput);
  EXPECT_EQ(LastLog(), kLogBadAddress);
  EXPECT_FALSE(m_sequence->IsResetOnly()) << "a failed reset does not cut the next run short";
  // Clears the reset's outcome, so the next check sees what OnProgram reports. No notifications
  // need handling, as the refusal is reported before OnProgram returns.
  m_window.outcome.reset();
  m_sequence->OnProgram();
  EXPECT_EQ(m_window.outcome, ERunOutcome::InvalidInput);
  EXPECT_TRUE(m_window.programEnabled);
  EXPECT_TRUE(m_sim->Requests().empty()) << "nothing was sent";
  m_window.address = address;
  EXPECT_EQ(Program(), ERunOutcome::Verified);
}

TEST_F(ProgramSequenceTest, ProgramWithoutAFileSendsNothing) {
  UseHost(22);
  m_sequence->OnProgram();
  EXPECT_EQ(m_window.outcome, ERunOutcome::InvalidInput);
  EXPECT_EQ(LastLog(), kLogNoFile);
  // EndRun enables Program only when a file is loaded, so it stays off.
  EXPECT_FALSE(m_window.programEnabled);
}

TEST_F(ProgramSequenceTest, VerifyReplyWithoutACrcIsAFailure) {
  UseHost(23);
  LoadFirmware();
  const Bytes shortPayload = {0x12};
  m_sequence->OnLoaderReply(CMD_VERIFY, shortPayload);
  EXPECT_EQ(m_window.outcome, ERunOutcome::VerificationFailed);
  EXPECT_EQ(LastLog(), kLogVerificationFailed);
  const std::uint16_t crc = m_sequence->Link().ImageCrc();
  // Low byte first, as OnVerifyReply reads it: a CRC of 0x1234 is sent as 34 12.
  const Bytes matching = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
  m_sequence->OnLoaderReply(CMD_VERIFY, matching);
  EXPECT_EQ(m_window.outcome, ERunOutcome::Verified) << "compared outside a run too";
}

TEST_F(ProgramSequenceTest, RepliesOutsideARunOnlyLog) {
  UseHost(24);
  LoadFirmware();
  // No info reply has come yet, so m_sequenceActive is false and neither reply sends the next
  // request.
  m_sequence->OnLoaderReply(CMD_ERASE, {});
  m_sequence->OnLoaderReply(CMD_PROGRAM, {});
  EXPECT_EQ(m_window.log, (std::vector<std::string>{kLogHexLoaded, kLogFlashErased, kLogProgrammingCompleted}));
  EXPECT_FALSE(m_window.outcome);
  // The bytes are shown as signed numbers: 0x81 is 129, and 129 - 256 gives -127.
  const Bytes version = {0x81, 0x02};
  // Comes after the erase and program replies because the first info reply makes the sequence
  // active; an erase reply after it would try to program.
  m_sequence->OnLoaderReply(CMD_INFO, version);
  m_sequence->OnLoaderReply(CMD_INFO, version);
  EXPECT_EQ(m_window.log, (std::vector<std::string>{"Device connected", "Onboard Bootloader Version: -127.2",
                                                    "Onboard Bootloader Version: -127.2"}))
      << "a second info reply while connected logs only the version";
}

TEST_F(ProgramSequenceTest, LoadDuringARunIsRefusedAndTheRunCompletes) {
  UseHost(25);
  StartSim();
  LoadFirmware(16 * 1000);
  m_sequence->OnProgram();
  const std::string other = m_dir.Write("other.hex", WriteHex(0x1D000000, test::RandomBytes(64, 99)));
  // Goes past the fixture's LoadFirmware, so m_data keeps the first image and FlashMatches proves
  // that the refused file did not replace it.
  EXPECT_FALSE(m_sequence->LoadFirmware(other));
  EXPECT_EQ(LastLog(), kLogLoadRefused);
  EXPECT_EQ(RunUntilEnded(), ERunOutcome::Verified);
  EXPECT_TRUE(FlashMatches());
}

TEST_F(ProgramSequenceTest, AnsweredRebootStillReachesTheBootLoader) {
  UseHost(26);
  CDeviceSimOptions options;
  options.answerReboot = true;
  StartSim(options);
  LoadFirmware();
  EXPECT_EQ(Program(), ERunOutcome::Verified);
  // The answer stops the repeats, so one send is enough where silence takes three.
  EXPECT_EQ(m_sim->RequestCount(CMD_REBOOT), 1u);
}

struct LossCase {
  const char* name;
  int host;
  int dropRequestsPct;
  int dropRepliesPct;
  int duplicatePct;
  int delayMs;
  // Applies to erase, program and verify; reboot and info keep the counts from FastTiming.
  std::uint16_t sends;
  // With both this and mustFail false, either outcome is accepted, and only a success with a wrong
  // flash fails the test.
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
  // The timing is fixed at construction, so the sequence from SetUp is replaced. This must precede
  // LoadFirmware, because the loaded file belongs to the sequence's own link.
  m_sequence = std::make_unique<CProgramSequence>(m_window, timing);
  UseHost(c.host);
  CDeviceSimOptions options;
  options.dropRequestsPct = c.dropRequestsPct;
  options.dropRepliesPct = c.dropRepliesPct;
  options.duplicateRepliesPct = c.duplicatePct;
  options.replyDelayMs = c.delayMs;
  options.seed = 1234;
  StartSim(options);
  // Counts 176 bytes for each frame: 300 frames make 52800 bytes, and 40 make 7040.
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

// If losses are independent, 10% each way lets 0.9 * 0.9 = 81% of exchanges through, and eight
// failures in a row are about two in a million. At 40% each way only 36% get through, and three
// sends all fail about 26% of the time, too often for a long file. The 200 ms delay exceeds the
// 150 ms program timeout, so replies arrive after a repeat is due.
INSTANTIATE_TEST_SUITE_P(
    Links, SequenceUnderFaults,
    testing::Values(LossCase{"TenPercentLossEightSends", 30, 10, 10, 0, 0, 8, true, false},
                    LossCase{"HeavyLossThreeSends", 31, 40, 40, 0, 0, 3, false, true},
                    // Each reply pulls a frame, so duplicates multiply the frames in flight: a short file keeps the
                    // flood of late replies small.
                    LossCase{"EveryReplyDuplicated", 32, 0, 0, 100, 0, 3, false, false, 40},
                    LossCase{"RepliesLaterThanTheTimeout", 33, 0, 0, 0, 200, 3, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace flashgate
