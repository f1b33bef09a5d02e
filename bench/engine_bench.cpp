// SPDX-License-Identifier: Apache-2.0
// Programming a 1 MiB image (16-byte records) through the engine into an in-process simulator,
// against a bare loop that sends the very same frames and waits for each reply (up to the seed's
// 1 s, and up to the time-out the engine learns on this link); then the CPU the worker uses while
// it waits for a boot loader that never answers.
#include <arpa/inet.h>
#include <sched.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "image/hex_image_file.h"
#include "image/hex_writer.h"
#include "protocol/loader_link.h"
#include "protocol/notify_queue.h"
#include "protocol/resend_timer.h"
#include "sim/device_sim.h"

namespace {

using namespace flashgate;
using Clock = std::chrono::steady_clock;

const char* kAddress = "127.0.9.1";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::uint32_t Address(const char* dotted) {
  in_addr parsed{};
  ::inet_pton(AF_INET, dotted, &parsed);
  return parsed.s_addr;
}

std::vector<std::vector<std::uint8_t>> Frames(const CHexImageFile& file, EBaseRecords bases = EBaseRecords::AsInFile) {
  std::vector<std::vector<std::uint8_t>> frames;
  CHexRecordCursor records(file);
  records.Rewind();
  std::vector<std::uint8_t> data(kProgramBufferSize);
  while (!records.PeekRecord().empty()) {
    const std::size_t length = FillProgramFrame(records, data, bases).length;
    std::vector<std::uint8_t> frame(MaxEncodedSize(length));
    frame.resize(EncodeFrame(data.data(), length, frame));
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Sends each frame and waits for its reply, up to the seed's 1 s, in waits of up to timeout
// (1 s, or what the engine learns): a shorter wait that ends with no reply waits again, as
// the engine would before its re-send, so a slow reply never cuts the loop short.
double BareLoop(const std::vector<std::vector<std::uint8_t>>& frames, std::chrono::nanoseconds timeout = std::chrono::seconds(1)) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(LOADER_PORT);
  to.sin_addr.s_addr = Address(kAddress);
  const auto start = Clock::now();
  for (const auto& frame : frames) {
    ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd wait{fd, POLLIN, 0};
    const timespec limit{static_cast<time_t>(timeout.count() / 1000000000), static_cast<long>(timeout.count() % 1000000000)};
    const auto giveUp = Clock::now() + std::chrono::seconds(1);
    while (::ppoll(&wait, 1, &limit, nullptr) <= 0 && Clock::now() < giveUp) {
    }
    if ((wait.revents & POLLIN) == 0) {
      std::fprintf(stderr, "bare loop: no reply\n");
      break;
    }
    std::uint8_t reply[256];
    ::recv(fd, reply, sizeof reply, 0);
  }
  const double took = Seconds(start);
  ::close(fd);
  return took;
}

double Engine(const std::string& path) {
  CNotifyQueue queue;
  CHexImageFile file;
  file.Load(path);
  CLoaderLink link;
  link.UseRecords(CHexRecordCursor(file));
  link.OpenPort(PORT_UDP, Address(kAddress));
  link.StartWorker(&queue);
  const auto start = Clock::now();
  link.BuildCommand(CMD_PROGRAM, 3, 1000);
  const auto done = queue.Wait(std::chrono::seconds(60));
  const double took = Seconds(start);
  if (!done || done->message != WM_LOADER_REPLY || done->code != CMD_PROGRAM) std::fprintf(stderr, "engine: run did not complete\n");
  return took;
}

struct CLateCopies {
  double beforeSeconds = 0.0;  // from the first frame to the first late copy
  std::size_t heldFrames = 0;  // frames sent after waiting for quiet
  double heldSeconds = 0.0;    // what they took
};

// Programs until `frames` frames have waited for quiet after late copies switched the spell on,
// then stops: at that pace a whole file would take minutes.
CLateCopies LateCopies(const std::string& path, std::size_t frames) {
  CNotifyQueue queue;
  CHexImageFile file;
  file.Load(path);
  CLoaderLink link;
  std::mutex lock;
  std::optional<Clock::time_point> spellFrom;
  link.SetEventTrace([&](const std::string& text) {
    std::lock_guard guard(lock);
    if (!spellFrom && text.find("each request now waits") != std::string::npos) spellFrom = Clock::now();
  });
  link.UseRecords(CHexRecordCursor(file));
  link.OpenPort(PORT_UDP, Address(kAddress));
  link.StartWorker(&queue);
  const auto start = Clock::now();
  link.BuildCommand(CMD_PROGRAM, 3, 1000);
  CLateCopies late;
  std::uint64_t heldAtSpell = 0;
  bool spellSeen = false;
  for (const auto limit = start + std::chrono::seconds(30); Clock::now() < limit && !queue.Wait(std::chrono::milliseconds(5));) {
    std::optional<Clock::time_point> from;
    {
      std::lock_guard guard(lock);
      from = spellFrom;
    }
    if (!from) continue;
    const std::uint64_t held = link.Stats().heldRequests;
    if (!spellSeen) {
      spellSeen = true;
      heldAtSpell = held;
      late.beforeSeconds = std::chrono::duration<double>(*from - start).count();
    }
    if (held - heldAtSpell >= frames) {
      late.heldFrames = held - heldAtSpell;
      late.heldSeconds = std::chrono::duration<double>(Clock::now() - *from).count();
      break;
    }
  }
  link.CancelCommand(CMD_PROGRAM);
  link.StopWorker();
  return late;
}

// A simulated device with its boot loader up, repeating every reply duplicatePct of the time.
std::unique_ptr<CDeviceSim> StartedSim(int duplicatePct = 0, int duplicateDelayMs = 0) {
  CDeviceSimOptions options;
  options.address = kAddress;
  options.startInBootLoader = true;
  options.duplicateRepliesPct = duplicatePct;
  options.duplicateDelayMs = duplicateDelayMs;
  auto sim = std::make_unique<CDeviceSim>(options);
  std::string error;
  if (!sim->Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return sim;
}

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int waitSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<std::uint8_t> data(1024 * 1024);
  std::mt19937 random(3);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("flashgate-engine-{}.hex", ::getpid())).string();
  std::ofstream(path, std::ios::binary) << WriteHex(0x1D000000, data, 16);
  CHexImageFile file;
  file.Load(path);
  const auto frames = Frames(file);

  std::printf("1 MiB, %zu frames of up to 11 records\n", frames.size());
  // Unpinned, each frame's round trip is mostly the time one CPU takes to wake a thread on the
  // other, and that depends on where the scheduler puts the threads. On one CPU what is left
  // is the work each side does per frame, which is what the engine adds.
  for (const bool pinned : {false, true}) {
    if (pinned) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(0, &one);
      ::sched_setaffinity(0, sizeof one, &one);  // this thread; the threads started below inherit it
    }
    const auto sim = StartedSim();
    double bare = 1e9;
    double bareShort = 1e9;
    double engine = 1e9;
    // The engine's learned time-out on this link is its floor. A loop that gives each wait a
    // time-out that short has a timer armed and cancelled for every frame, which on a virtual
    // machine costs what the 1 s does not (the clock event is reprogrammed whenever a timer
    // falls before the next tick); the engine's wait keeps one timer armed across frames.
    const auto learned = CResendTiming{}.floor;
    // The fastest of five, taken in turn: on a shared machine a run can be slowed by others.
    for (int i = 0; i < 5; ++i) {
      bare = std::min(bare, BareLoop(frames));
      bareShort = std::min(bareShort, BareLoop(frames, learned));
      engine = std::min(engine, Engine(path));
    }
    std::printf("%s: bare loop %.3f s (%.0f frames/s), engine %.3f s (%.0f frames/s), ratio engine/bare %.3f%s; "
                "bare loop waiting %.1f ms as the engine learns to: %.3f s, ratio %.2f\n",
                pinned ? "one CPU  " : "unpinned ", bare, static_cast<double>(frames.size()) / bare, engine,
                static_cast<double>(frames.size()) / engine, engine / bare, pinned ? " (target: <= 1.1)" : "",
                std::chrono::duration<double, std::milli>(learned).count(), bareShort, engine / bareShort);
  }
  // Files with boot flash carry the address record in force in every frame that begins with data.
  const auto withBases = Frames(file, EBaseRecords::CarriedByEveryFrame);
  {
    const auto sim = StartedSim();
    double asInFile = 1e9;
    double carried = 1e9;
    for (int i = 0; i < 3; ++i) {
      asInFile = std::min(asInFile, BareLoop(frames));
      carried = std::min(carried, BareLoop(withBases));
    }
    std::printf("a base in every frame (files with boot flash): %zu frames for %zu (+%.1f%%), bare loop %.3f s for %.3f s\n",
                withBases.size(), frames.size(), 100.0 * (static_cast<double>(withBases.size()) / static_cast<double>(frames.size()) - 1.0),
                carried, asInFile);
  }
  // The quiet spell once copies of replies are seen: every reply repeated at once (1 MiB), and
  // 30 ms late, timed from the moment the first late copy switched the spell on.
  {
    const auto sim = StartedSim(100, 0);
    const double took = Engine(path);
    std::printf("every reply repeated at once: 1 MiB in %.3f s, %.3f ms a frame\n", took,
                1000.0 * took / static_cast<double>(frames.size()));
  }
  {
    const auto sim = StartedSim(100, 30);
    const CLateCopies late = LateCopies(path, 40);
    if (late.heldFrames == 0) {
      std::printf("every reply repeated 30 ms late: no copy came before the run ended\n");
    } else {
      std::printf("every reply repeated 30 ms late: the spell began after %.3f s; then %zu frames in %.2f s, %.1f ms "
                  "a frame (1 MiB at that pace: about %.0f s)\n",
                  late.beforeSeconds, late.heldFrames, late.heldSeconds, 1000.0 * late.heldSeconds / late.heldFrames,
                  late.heldSeconds / late.heldFrames * static_cast<double>(frames.size()));
    }
  }
  std::filesystem::remove(path);

  // Nothing listens on this address: the info request goes unanswered for the whole wait.
  CNotifyQueue queue;
  CLoaderLink link;
  link.OpenPort(PORT_UDP, Address("127.0.9.2"));
  link.StartWorker(&queue);
  const double cpuBefore = ProcessCpuSeconds();
  const auto start = Clock::now();
  link.BuildCommand(CMD_INFO, 60, 200);
  std::this_thread::sleep_for(std::chrono::seconds(waitSeconds));
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  const double wall = Seconds(start);
  link.StopWorker();
  std::printf("waiting for a silent boot loader: %.1f ms CPU over %.1f s = %.3f%% of a core (target: < 1%%)\n",
              cpu * 1000.0, wall, 100.0 * cpu / wall);
  return 0;
}
