// SPDX-License-Identifier: Apache-2.0
#include "sim/device_sim.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "image/hex_addressing.h"
#include "platform/socket_waiter.h"
#include "platform/udp_socket.h"

namespace flashgate {
namespace {

using Clock = std::chrono::steady_clock;

// Plays a device on two UDP ports, an application that can be told to reboot and a boot loader
// that erases, programs, verifies and runs, with faults switched on by options. One worker thread
// waits for datagrams and timers, runs what is due, then decodes and logs a request and hands it
// to the side that owns the port. Slow work is a deadline: while one is set, boot loader requests
// are queued and handled afterwards. Answers pass through Reply, which applies the faults, and
// Queue, which delays them. The worker and the public accessors share the state under m_lock, and
// the worker lets go of it only while it waits.
constexpr std::uint8_t kRebootText[] = {'R', 'e', 'b', 'o', 'o', 't'};
constexpr std::uint8_t kRebootAnswer[] = {'R', 'O', 'K'};
constexpr std::size_t kMaxDatagram = 2048;

// The boot loader takes request frames up to the tool's 1,000-byte frame buffer.
using CRequestDecoder = CBasicFrameDecoder<1024>;

using platform::CEndpoint;
using platform::CUdpSocket;

// Fills error on each failing path, so Start() can return false without wording of its own.
bool BindUdp(CUdpSocket& socket, const std::string& address, std::uint16_t port, std::string& error) {
  const auto local = platform::ParseIpv4(address);
  if (!local) {
    error = fmt::format("invalid address {}", address);
    return false;
  }
  std::string why;
  if (socket.Bind({*local, port}, why)) return true;
  error = why == platform::kAddressInUseText ? fmt::format("port {} on {} is in use (another simulator?)", port, address)
                                   : fmt::format("cannot bind {}:{}: {}", address, port, why);
  return false;
}

// Records of a program frame, checked as the boot loader checks them: every record whole, with
// a correct checksum. Any fault rejects the whole frame.
bool SplitRecords(std::span<const std::uint8_t> body, std::vector<std::span<const std::uint8_t>>& out) {
  while (!body.empty()) {
    // The first byte counts the data; around it stand two address bytes, a type and a checksum,
    // hence the 5. The size test comes first so that body[0] is not read from an empty span.
    if (body.size() < 5 || body.size() < 5u + body[0]) return false;
    const auto record = body.first(5u + body[0]);
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : record) sum = static_cast<std::uint8_t>(sum + byte);
    // The checksum makes the bytes of a record add up to 0 modulo 256. For the end record 00 00 00
    // 01 FF the sum is 0x100, which leaves 0 in a byte.
    if (sum != 0) return false;
    // The spans point into the caller's frame, which must outlive them. After a false return, out
    // may still hold the records that came before the bad one.
    out.push_back(record);
    body = body.subspan(record.size());
  }
  // A frame without a single record is rejected too.
  return !out.empty();
}

bool IsReboot(std::span<const std::uint8_t> data) {
  // The sizes must agree before std::equal runs, since it reads as many bytes of kRebootText as
  // data has.
  return data.size() == sizeof kRebootText && std::equal(data.begin(), data.end(), std::begin(kRebootText));
}

std::uint32_t ReadLe32(const std::uint8_t* bytes) {
  // The top byte is widened before its shift, because 0x9D << 24 does not fit a signed int. The
  // bytes 00 00 00 9D give 0x9D000000.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

class CDeviceSim::CImpl {
 public:
  // m_random is seeded from m_options, not from the parameter, which has been moved from by then.
  // This needs m_options to be declared before m_random.
  explicit CImpl(CDeviceSimOptions options)
      : m_options(std::move(options)),
        m_random(m_options.seed),
        m_flash(kFlashSize, 0xFF),
        m_bootFlash(kSimBootFlashSize, 0xFF) {
    // An initial image longer than the flash is cut off, and a shorter one leaves the rest at
    // 0xFF, the erased state.
    std::copy_n(m_options.initialFlash.begin(), std::min(m_options.initialFlash.size(), m_flash.size()), m_flash.begin());
    m_inBootLoader = m_options.startInBootLoader;
  }
  // The worker uses the members below, so it has to be joined before they are destroyed.
  ~CImpl() { Stop(); }

  bool Start(std::string& error);
  void Stop();

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  CDeviceSimOptions m_options;
  std::vector<CSimRequest> m_requests;
  std::size_t m_runRequests = 0;
  bool m_inBootLoader = false;
  std::uint64_t m_bootFlashBytes = 0;
  std::uint64_t m_droppedReplies = 0;
  std::mt19937 m_random;
  std::vector<std::uint8_t> m_flash;
  std::vector<std::uint8_t> m_bootFlash;  // never erased

 private:
  // A reply waiting for its time. It points at one of the sockets of this object, which stay in
  // place and open until the worker has been joined.
  struct CPendingSend {
    Clock::time_point due;
    CUdpSocket* socket;
    CEndpoint to;
    std::vector<std::uint8_t> bytes;
  };

  void Loop();
  int NextWaitMs(Clock::time_point now) const;
  void RunTimers(Clock::time_point now);
  void ReceiveFrom(CUdpSocket& socket, std::uint16_t port, CRequestDecoder& decoder);
  void HandleApplication(std::span<const std::uint8_t> data, const CEndpoint& from);
  void HandleBootLoader(std::span<const std::uint8_t> data, const CEndpoint& from);
  void Program(std::span<const std::uint8_t> data, const CEndpoint& from);
  void Write(std::span<const std::uint8_t> record);
  void Verify(std::span<const std::uint8_t> data, const CEndpoint& from);
  void Reply(CUdpSocket& socket, const CEndpoint& to, std::vector<std::uint8_t> data, int heldMs = 0);
  void RunQueued();
  // A set deadline means the work is still going on, even if its time has passed, until RunTimers
  // clears it.
  bool Busy() const { return m_eraseDoneAt || m_verifyDoneAt || m_stallUntil; }
  void Queue(CUdpSocket& socket, const CEndpoint& to, std::vector<std::uint8_t> bytes, int laterMs);
  void SendNow(const CPendingSend& send);
  bool Chance(int percent) {
    // Draws run from 0 to 99, so 100 percent always hits. At 0 no number is drawn, so a fault that
    // is switched off does not shift the random sequence of the others.
    return percent > 0 && std::uniform_int_distribution<int>(0, 99)(m_random) < percent;
  }

  std::optional<std::uint8_t> SwappedCode(std::uint8_t command);
  // The first request of a command listed in loseFirstRequests, once each.
  bool LoseFirst(std::uint16_t port, std::uint8_t command) {
    const auto& listed = m_options.loseFirstRequests;
    if (port != m_options.loaderPort || std::find(listed.begin(), listed.end(), command) == listed.end()) return false;
    if (std::find(m_lostFirst.begin(), m_lostFirst.end(), command) != m_lostFirst.end()) return false;
    m_lostFirst.push_back(command);
    return true;
  }
  CUdpSocket& ReplySocket(CUdpSocket& socket) { return m_replySocket.IsOpen() ? m_replySocket : socket; }

  CUdpSocket m_appSocket;
  CUdpSocket m_loaderSocket;
  CUdpSocket m_replySocket;  // --reply-from-port
  std::vector<std::uint8_t> m_strayUsed;
  std::size_t m_programFrames = 0;  // since the last erase
  std::size_t m_distinctFrames = 0;  // since the last erase, a re-sent frame counted once
  bool m_frameLost = false;
  std::vector<std::uint8_t> m_lostFirst;  // commands whose first request was lost
  // Requests that came while an erase ran, in order; a plain device takes them after it.
  struct CQueued {
    std::vector<std::uint8_t> data;
    CEndpoint from;
  };
  // Requests beyond this are dropped without an answer, as if they had been lost on the way.
  static constexpr std::size_t kMaxQueued = 64;
  std::vector<CQueued> m_queued;
  platform::CSocketWaiter m_waiter;
  bool m_stop = false;
  std::thread m_thread;
  std::vector<CPendingSend> m_pending;
  // Set between the reboot request and the moment the boot loader is up; in that time neither side
  // answers.
  std::optional<Clock::time_point> m_bootAt;
  std::optional<Clock::time_point> m_eraseDoneAt;
  std::optional<Clock::time_point> m_verifyDoneAt;
  CEndpoint m_verifyRequester{};
  // Worked out when the request arrives and kept until the deadline. The flash cannot change in
  // between, as erase and program requests are queued.
  std::vector<std::uint8_t> m_verifyAnswer;
  std::optional<Clock::time_point> m_stallUntil;
  bool m_stalled = false;
  CEndpoint m_eraseRequester{};
  CHexAddressing m_addressing;
  std::vector<std::uint8_t> m_lastProgramFrame;
  std::vector<std::uint8_t> m_lastAppRequest;     // for the request log's "again"
  std::vector<std::uint8_t> m_lastLoaderRequest;
  // Armed at the start and again by each erase, so every newly programmed image can be damaged
  // once.
  bool m_flipPending = true;
  bool m_applicationGone = false;
};

bool CDeviceSim::CImpl::Start(std::string& error) {
  if (!BindUdp(m_appSocket, m_options.address, m_options.appPort, error)) return false;
  const bool loader = BindUdp(m_loaderSocket, m_options.address, m_options.loaderPort, error);
  if (loader && m_options.replyFromPort != 0 &&
      !BindUdp(m_replySocket, m_options.address, m_options.replyFromPort, error)) {
    Stop();
    return false;
  }
  // If a bind failed, error already says why, so the wake-up text is used only when both ports
  // were bound.
  if (!loader || !m_waiter.IsValid()) {
    if (loader) error = "no wake-up event could be made";
    Stop();
    return false;
  }
  // Started last, so the worker never sees a socket that is still to be opened. m_stop is not
  // cleared here, so one object serves for one run.
  m_thread = std::thread(&CImpl::Loop, this);
  return true;
}

// May be called again, and after a failed Start(): with no thread to join, it just closes the
// sockets.
void CDeviceSim::CImpl::Stop() {
  if (m_thread.joinable()) {
    {
      // The guard ends before join(). The worker needs the lock to see m_stop, so joining with it
      // held would deadlock.
      std::lock_guard guard(m_lock);
      m_stop = true;
    }
    // With no timer set the worker waits without a limit, so the flag alone would not be noticed.
    m_waiter.Wake();
    m_thread.join();
  }
  for (CUdpSocket* socket : {&m_appSocket, &m_loaderSocket, &m_replySocket}) socket->Close();
}

int CDeviceSim::CImpl::NextWaitMs(Clock::time_point now) const {
  std::optional<Clock::time_point> next = m_bootAt;
  auto consider = [&](Clock::time_point t) { if (!next || t < *next) next = t; };
  if (m_eraseDoneAt) consider(*m_eraseDoneAt);
  if (m_verifyDoneAt) consider(*m_verifyDoneAt);
  if (m_stallUntil) consider(*m_stallUntil);
  for (const auto& send : m_pending) consider(send.due);
  // A negative result means that no timer is running; Loop() then waits without a timeout.
  if (!next) return -1;
  if (*next <= now) return 0;
  // Rounded up, so that 0.4 ms left becomes 1 and not 0. Rounding down would keep the loop
  // spinning until the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
}

void CDeviceSim::CImpl::Loop() {
  // One decoder for each port, so that bytes sent to one never end up in a frame of the other.
  CRequestDecoder appDecoder;
  CRequestDecoder loaderDecoder;
  std::unique_lock lock(m_lock);
  while (!m_stop) {
    const int waitMs = NextWaitMs(Clock::now());
    // Released for the wait, so the accessors can read and Stop() can set m_stop. The timers are
    // changed by this thread alone, so waitMs stays right meanwhile.
    lock.unlock();
    // The sockets stay as they are while this thread runs: Stop() joins it before closing them.
    const std::intptr_t sockets[] = {m_appSocket.Native(), m_loaderSocket.Native()};
    bool readable[2] = {};
    std::optional<std::chrono::nanoseconds> timeout;
    if (waitMs >= 0) timeout = std::chrono::milliseconds(waitMs);
    m_waiter.Wait(sockets, timeout, readable);
    lock.lock();
    if (m_stop) break;
    // What fell due while we waited happened before the datagrams that woke us: a boot loader
    // that is up when a request arrives answers it.
    RunTimers(Clock::now());
    if (readable[0]) ReceiveFrom(m_appSocket, m_options.appPort, appDecoder);
    if (readable[1]) ReceiveFrom(m_loaderSocket, m_options.loaderPort, loaderDecoder);
    // Told after each pass, whatever happened in it; the waiting side checks its own condition.
    m_changed.notify_all();
  }
}

void CDeviceSim::CImpl::RunTimers(Clock::time_point now) {
  if (m_bootAt && *m_bootAt <= now) {
    m_bootAt.reset();
    m_inBootLoader = true;
  }
  if (m_eraseDoneAt && *m_eraseDoneAt <= now) {
    m_eraseDoneAt.reset();
    // The contents go when the erase ends, not when it is asked for, and boot flash is left alone.
    std::fill(m_flash.begin(), m_flash.end(), 0xFF);
    // An erase starts a new image: an address base left by the last one must not shift its
    // records, and a first frame equal to the last one written must not pass for a re-send.
    // m_stalled is not reset, so the stall happens once in the object's life.
    m_addressing = CHexAddressing{};
    m_lastProgramFrame.clear();
    m_programFrames = 0;
    m_distinctFrames = 0;
    m_frameLost = false;
    m_flipPending = true;
    // Answered before the queue runs, so the erase's reply is handed over ahead of those to
    // requests that waited for it. The deadline is cleared further up, or RunQueued() would still
    // find the device busy.
    Reply(m_loaderSocket, m_eraseRequester, {CMD_ERASE});
    RunQueued();
  }
  if (m_verifyDoneAt && *m_verifyDoneAt <= now) {
    m_verifyDoneAt.reset();
    Reply(m_loaderSocket, m_verifyRequester, m_verifyAnswer);
    RunQueued();
  }
  if (m_stallUntil && *m_stallUntil <= now) {
    m_stallUntil.reset();
    RunQueued();
  }
  // Keeps the order in which replies were queued among those now due, so two that fall due in one
  // pass go out in that order.
  auto due = std::stable_partition(m_pending.begin(), m_pending.end(),
                                   [&](const CPendingSend& send) { return send.due <= now; });
  std::vector<CPendingSend> ready(std::make_move_iterator(m_pending.begin()),
                                  std::make_move_iterator(due));
  m_pending.erase(m_pending.begin(), due);
  for (const auto& send : ready) SendNow(send);
}

void CDeviceSim::CImpl::ReceiveFrom(CUdpSocket& socket, std::uint16_t port, CRequestDecoder& decoder) {
  std::uint8_t datagram[kMaxDatagram];
  CEndpoint from;
  const auto got = socket.TryReceive(datagram, sizeof datagram, from);
  if (!got || *got == 0 || *got > sizeof datagram) return;
  decoder.DecodeBytes(datagram, *got);
  if (!decoder.FrameReady()) return;
  const auto frame = decoder.Data();
  // Copied before TakeFrame() lets the decoder go on, since the handlers and the request log still
  // need the bytes.
  const std::vector<std::uint8_t> data(frame.begin(), frame.end());
  decoder.TakeFrame();
  // The reboot request is plain text without a command byte, so it is logged under CMD_REBOOT;
  // otherwise the first byte is the command.
  CSimRequest request{port, IsReboot(data) ? CMD_REBOOT : data[0], false, false, Clock::now()};
  std::vector<std::uint8_t>& previous = port == m_options.appPort ? m_lastAppRequest : m_lastLoaderRequest;
  // Compared with the last request on the same port, dropped ones included, so a re-send after a
  // loss is marked as well.
  request.again = previous == data;
  previous = data;
  // When the random drop hits, LoseFirst is not asked, so the command's one planned loss is still
  // to come. The request is logged either way.
  request.dropped = Chance(m_options.dropRequestsPct) || LoseFirst(port, request.command);
  m_requests.push_back(request);
  if (request.dropped) return;
  if (port == m_options.appPort) {
    HandleApplication(data, from);
  } else {
    HandleBootLoader(data, from);
  }
}

void CDeviceSim::CImpl::HandleApplication(std::span<const std::uint8_t> data, const CEndpoint& from) {
  // Once a reboot is under way, further ones are ignored, so a re-sent request does not push
  // m_bootAt back.
  if (m_inBootLoader || m_bootAt || m_applicationGone || !IsReboot(data)) return;
  // The swap is made here because Reply() swaps codes on the boot loader's socket only; doing it
  // in both places would use up a stray reply twice. A swapped code goes out even when
  // answerReboot is off.
  if (const auto code = SwappedCode(CMD_REBOOT)) {
    Reply(m_appSocket, from, {*code});
  } else if (m_options.answerReboot) {
    Reply(m_appSocket, from, {std::begin(kRebootAnswer), std::end(kRebootAnswer)});
  }
  if (m_options.noBootLoader) {
    m_applicationGone = true;  // quiet from now on: the boot loader never comes up
  } else {
    m_bootAt = Clock::now() + std::chrono::milliseconds(m_options.bootDelayMs);
  }
}

// What waited for the erase, in order, until one of them erases again.
void CDeviceSim::CImpl::RunQueued() {
  while (!Busy() && !m_queued.empty()) {
    // Taken out of the queue before it is handled, because Program() may append to m_queued and so
    // move its elements.
    const CQueued next = std::move(m_queued.front());
    m_queued.erase(m_queued.begin());
    HandleBootLoader(next.data, next.from);
  }
}

void CDeviceSim::CImpl::HandleBootLoader(std::span<const std::uint8_t> data, const CEndpoint& from) {
  if (!m_inBootLoader) return;  // asleep
  // Checked before the ignore list, so an ignored command that arrives while the device is busy
  // takes a place in the queue and is discarded later.
  if (Busy()) {
    // Busy erasing, computing a CRC or stalled: taken after it, as far as a small device's
    // buffer goes.
    if (m_queued.size() < kMaxQueued) m_queued.push_back({{data.begin(), data.end()}, from});
    return;
  }
  const auto& ignored = m_options.ignoreCommands;
  if (std::find(ignored.begin(), ignored.end(), data[0]) != ignored.end()) return;
  switch (data[0]) {
    case CMD_INFO:
      Reply(m_loaderSocket, from,
            {CMD_INFO, static_cast<std::uint8_t>(m_options.versionMajor),
             static_cast<std::uint8_t>(m_options.versionMinor)});
      break;
    case CMD_ERASE:
      m_eraseRequester = from;
      // The reply is left to RunTimers, even with an erase time of 0.
      m_eraseDoneAt = Clock::now() + std::chrono::milliseconds(m_options.eraseTimeMs);
      break;
    case CMD_PROGRAM:
      Program(data, from);
      break;
    case CMD_VERIFY:
      Verify(data, from);
      break;
    case CMD_RUN:
      // There is no answer to this command; the count is what WaitForRun() watches. The
      // application then listens for a reboot again.
      ++m_runRequests;
      m_inBootLoader = false;
      break;
    default:
      break;
  }
}

void CDeviceSim::CImpl::Program(std::span<const std::uint8_t> data, const CEndpoint& from) {
  std::vector<std::span<const std::uint8_t>> records;
  if (!SplitRecords(data.subspan(1), records)) return;  // no reply: the tool sends it again
  // Reads m_programFrames when called, not when defined, so the frame being handled already counts
  // and the ordinals start at 1.
  const auto listed = [this](const std::vector<std::size_t>& ordinals) {
    return std::find(ordinals.begin(), ordinals.end(), m_programFrames) != ordinals.end();
  };
  // Counts well-formed frames, re-sends included; this is the number that ignoreProgramFrames and
  // dropProgramReplies go by.
  ++m_programFrames;
  if (listed(m_options.ignoreProgramFrames)) return;
  // A re-send is a frame equal byte for byte to the last one written. A frame ignored or lost was
  // not written, so its next copy counts as new.
  const bool resent = std::equal(data.begin(), data.end(), m_lastProgramFrame.begin(), m_lastProgramFrame.end());
  const bool firstCopy = !resent;
  if (firstCopy) ++m_distinctFrames;
  if (firstCopy && m_distinctFrames == m_options.loseFrame && !m_frameLost) {
    // Lost on the way: the device never saw it, so a re-send is its first copy here.
    m_frameLost = true;
    // With loseFrame at 3, the third distinct frame is lost and the count returns to 2. The
    // re-send makes it 3 again, and m_frameLost lets it through.
    --m_distinctFrames;
    return;
  }
  if (firstCopy && m_distinctFrames == m_options.stallFrame && !m_stalled) {
    // The device stops for a while: this frame, and what comes meanwhile, waits its turn.
    m_stalled = true;
    // The frame comes back through the queue when the stall ends and is counted then; m_stalled
    // keeps it from stalling a second time.
    --m_distinctFrames;
    m_stallUntil = Clock::now() + std::chrono::milliseconds(m_options.stallMs);
    m_queued.push_back({{data.begin(), data.end()}, from});
    return;
  }
  // Only the first copy's reply is held, so the answer to a re-send can overtake it.
  const int heldMs = firstCopy && m_distinctFrames == m_options.holdFrame ? m_options.holdFrameMs : 0;
  // A re-send that is not written is still answered below, so the sender can go on.
  if (!resent || !m_options.ignoreResentFrames) {
    for (const auto record : records) Write(record);
    m_lastProgramFrame.assign(data.begin(), data.end());
  }
  if (!listed(m_options.dropProgramReplies)) Reply(m_loaderSocket, from, {CMD_PROGRAM}, heldMs);
}

// A data record goes where its address says, in program flash or boot flash, each as the tool
// maps it (the file's address taken into the cached view): anywhere else, the uncached view
// 0xBFC00000 included, it is lost, as the tool counts it outside. Bits are only cleared.
void CDeviceSim::CImpl::Write(std::span<const std::uint8_t> record) {
  // Apply() sees each record, so one that sets an address base counts for the data records after
  // it.
  if (!m_addressing.Apply(record.data())) return;
  const std::uint32_t address = m_addressing.DataAddress(record[1], record[2]);
  const std::uint8_t* data = record.data() + 4;
  const CWindowSlice slice = ClipToWindow(address, record[0]);
  // Programming can turn ones into zeros but not back: 0xF0 already there and 0x3C written leave
  // 0x30. Writing the same frame twice therefore leaves the flash as it was.
  for (std::uint32_t i = 0; i < slice.count; ++i) m_flash[slice.flashOffset + i] &= data[slice.recordOffset + i];
  for (std::uint32_t i = 0; i < record[0]; ++i) {
    // Added in 64 bits, so a record that runs past 0xFFFFFFFF does not wrap round to low
    // addresses.
    const std::uint64_t at = std::uint64_t{address} + i;
    if (at < kBootFlashBase || at >= std::uint64_t{kBootFlashBase} + kSimBootFlashSize) continue;
    m_bootFlash[at - kBootFlashBase] &= data[i];
    // Counts bytes written, so a frame written twice adds its bytes twice.
    ++m_bootFlashBytes;
  }
}

void CDeviceSim::CImpl::Verify(std::span<const std::uint8_t> data, const CEndpoint& from) {
  // A command byte, four bytes of start, four of length and two more that are not read here. A
  // shorter request gets no answer.
  if (data.size() < 11) return;
  if (m_options.flipFlashBit && m_flipPending) {
    // Setting the top bit takes an address such as 0x1D000010 to 0x9D000010, so either form of it
    // can be given.
    const std::uint64_t at = *m_options.flipFlashBit | 0x80000000u;
    // Flipped before the CRC is taken and left in the flash, so later verifies see the same damage
    // until the next erase.
    if (at >= kFlashBase && at < kFlashEnd) m_flash[at - kFlashBase] ^= 0x01;
    m_flipPending = false;
  }
  // Held in 64 bits for the sum below: 0x9D000000 plus 0xFFFFFFFF would wrap to 0x9CFFFFFF in 32
  // bits and pass as inside the flash.
  const std::uint64_t start = ReadLe32(&data[1]);
  const std::uint64_t length = ReadLe32(&data[5]);
  std::uint16_t crc = 0;
  if (start >= kFlashBase && start + length <= kFlashEnd) {
    crc = Crc16(m_flash.data() + (start - kFlashBase), static_cast<std::uint32_t>(length));
  } else {
    // Outside the flash: an answer that cannot match what the tool expects.
    crc = static_cast<std::uint16_t>(~Crc16(data.data(), static_cast<std::uint32_t>(data.size())));
  }
  // The CRC goes out low byte first: 0x4321 is sent as 0x21, 0x43.
  std::vector<std::uint8_t> answer{CMD_VERIFY, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
  if (m_options.verifyTimeMs <= 0) return Reply(m_loaderSocket, from, std::move(answer));
  // Busy with the CRC until it is done; what comes meanwhile is taken after it.
  m_verifyRequester = from;
  m_verifyAnswer = std::move(answer);
  m_verifyDoneAt = Clock::now() + std::chrono::milliseconds(m_options.verifyTimeMs);
}

// The code a reply to command goes out with instead of its own, if a stray or wrong reply is
// asked for; a stray one replaces only the first reply.
std::optional<std::uint8_t> CDeviceSim::CImpl::SwappedCode(std::uint8_t command) {
  // Wrong replies come first and apply each time, so a stray one listed for the same command is
  // never reached.
  for (const auto& swap : m_options.wrongReplies) {
    if (swap.command == command) return swap.code;
  }
  for (const auto& swap : m_options.strayReplies) {
    if (swap.command != command) continue;
    // Asking uses the stray reply up, so this must be called once for each reply. A second entry
    // for the same command does not count.
    if (std::find(m_strayUsed.begin(), m_strayUsed.end(), command) != m_strayUsed.end()) break;
    m_strayUsed.push_back(command);
    return swap.code;
  }
  return std::nullopt;
}

void CDeviceSim::CImpl::Reply(CUdpSocket& socket, const CEndpoint& to, std::vector<std::uint8_t> data, int heldMs) {
  // Decided first, so a dropped reply does not use up a stray code.
  if (Chance(m_options.dropRepliesPct)) {
    ++m_droppedReplies;
    return;
  }
  if (Chance(m_options.holdRepliesPct)) {
    // The longer of the two holds wins. An upper limit below the lower one is raised to it, as the
    // distribution needs an ordered range.
    heldMs = std::max(heldMs, std::uniform_int_distribution<int>(m_options.holdMinMs, std::max(m_options.holdMinMs, m_options.holdMaxMs))(m_random));
  }
  // Kept from before the swap, so duplicateCommands goes by the command that was answered and not
  // by the code sent.
  const std::uint8_t answered = data[0];
  if (&socket == &m_loaderSocket) {
    if (const auto code = SwappedCode(answered)) data[0] = *code;
  }
  std::vector<std::uint8_t> frame(MaxEncodedSize(data.size()));
  // The buffer starts at the largest size the encoding can need and is then cut to what was
  // written.
  frame.resize(EncodeFrame(data.data(), data.size(), frame));
  // Changed after encoding, so the frame's own CRC no longer fits its content.
  if (Chance(m_options.corruptRepliesPct)) frame[frame.size() - 2] ^= 0x20;  // a CRC byte
  const auto& only = m_options.duplicateCommands;
  // An empty list means that replies to any command may be duplicated.
  const bool duplicable = only.empty() || std::find(only.begin(), only.end(), answered) != only.end();
  const bool duplicate = duplicable && Chance(m_options.duplicateRepliesPct);
  Queue(ReplySocket(socket), to, frame, heldMs);
  // Queue() draws the jitter anew for the copy, so with a short duplicate delay it can arrive
  // before the first.
  if (duplicate) Queue(ReplySocket(socket), to, frame, heldMs + m_options.duplicateDelayMs);
}

void CDeviceSim::CImpl::Queue(CUdpSocket& socket, const CEndpoint& to, std::vector<std::uint8_t> bytes, int laterMs) {
  const int jitter = m_options.replyJitterMs > 0 ? std::uniform_int_distribution<int>(0, m_options.replyJitterMs)(m_random) : 0;
  // The delays add up: a reply delay of 20 ms, a jitter of 5 and a hold of 300 make 325 ms.
  const int delayMs = m_options.replyDelayMs + jitter + laterMs;
  const auto due = Clock::now() + std::chrono::milliseconds(delayMs);
  CPendingSend send{due, &socket, to, std::move(bytes)};
  // Without a delay the reply goes out at once, ahead of any still waiting in m_pending.
  if (delayMs > 0) {
    m_pending.push_back(std::move(send));
  } else {
    SendNow(send);
  }
}

void CDeviceSim::CImpl::SendNow(const CPendingSend& send) {
  auto sendPart = [&](const std::uint8_t* bytes, std::size_t count) {
    // A send that fails is treated like a datagram lost on the network: nothing is reported or
    // tried again.
    int ignored = 0;
    send.socket->SendTo(send.to, bytes, count, ignored);
  };
  // A frame of 9 bytes goes out as datagrams of 4 and 5. The size test keeps the first part from
  // being empty.
  if (m_options.splitReplies && send.bytes.size() > 1) {
    const std::size_t half = send.bytes.size() / 2;
    sendPart(send.bytes.data(), half);
    sendPart(send.bytes.data() + half, send.bytes.size() - half);
  } else {
    sendPart(send.bytes.data(), send.bytes.size());
  }
}

// Constructor and destructor stand here because unique_ptr needs the complete CImpl to destroy it.
CDeviceSim::CDeviceSim(CDeviceSimOptions options) : m_impl(std::make_unique<CImpl>(std::move(options))) {}
CDeviceSim::~CDeviceSim() = default;

bool CDeviceSim::Start(std::string& error) { return m_impl->Start(error); }
void CDeviceSim::Stop() { m_impl->Stop(); }

// The copy is made under the lock, so it shows the flash between two passes of the worker and
// stays valid while programming goes on.
std::vector<std::uint8_t> CDeviceSim::Flash() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_flash;
}

std::vector<std::uint8_t> CDeviceSim::BootFlash() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_bootFlash;
}

std::vector<CSimRequest> CDeviceSim::Requests() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_requests;
}

// Counts what reached the port, including requests then dropped, queued or ignored, as they are
// logged before any of that is decided.
std::size_t CDeviceSim::RequestCount(std::uint8_t command) const {
  std::lock_guard guard(m_impl->m_lock);
  return static_cast<std::size_t>(std::count_if(m_impl->m_requests.begin(), m_impl->m_requests.end(),
                                                [&](const CSimRequest& r) { return r.command == command; }));
}

bool CDeviceSim::InBootLoader() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_inBootLoader;
}

std::size_t CDeviceSim::RunRequests() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_runRequests;
}

std::uint64_t CDeviceSim::DroppedReplies() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_droppedReplies;
}

std::uint64_t CDeviceSim::BootFlashBytes() const {
  std::lock_guard guard(m_impl->m_lock);
  return m_impl->m_bootFlashBytes;
}

bool CDeviceSim::WaitForRun(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_impl->m_lock);
  // The count is tested before waiting, so a run request that has already come returns true at
  // once; false means the time ran out without one.
  return m_impl->m_changed.wait_for(lock, timeout, [&] { return m_impl->m_runRequests > 0; });
}

}  // namespace flashgate
