// SPDX-License-Identifier: Apache-2.0
// flashgate-sim: a simulated KT84LINK on a loopback address, until Ctrl-C, SIGTERM, or (with
// --once) the first run request.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "platform/byte_order.h"
#include "platform/interrupts.h"
#include "platform/udp_socket.h"
#include "platform/utf8.h"
#include "sim/device_sim.h"
#include "version_notice.h"

namespace {

// Turns the command line into a CDeviceSimOptions, runs one CDeviceSim with it until a signal or,
// with --once, a run request, and then writes the files asked for. The old --version form is
// rewritten before CLI11 parses; values that CLI11 leaves as text go through the Parse helpers
// next, because the simulator takes its options when it is constructed. The signal handler and the
// waiting loop share only g_stop. Logs and dumps are taken after sim.Stop(), so they show the
// final state.
std::atomic<int> g_stop{0};
// Does no more than set the atomic flag, since little else is allowed inside a signal handler. The
// loop in main polls it.
void OnSignal(int) { g_stop = 1; }

// Leaves options untouched unless the whole text is good, and then sets both parts.
bool ParseVersion(const std::string& text, flashgate::CDeviceSimOptions& options) {
  int major = 0;
  int minor = 0;
  char tail = 0;
  // The %c catches trailing text: "1.2" converts two items and passes, "1.2x" converts three and
  // "1" only one, so both are refused.
  if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &tail) != 2) return false;
  // Checked before the casts, as an int8_t would turn 200 into -56 without notice.
  if (major < -128 || major > 127 || minor < -128 || minor > 127) return false;
  options.versionMajor = static_cast<std::int8_t>(major);
  options.versionMinor = static_cast<std::int8_t>(minor);
  return true;
}

// Parses into options that are thrown away, so only the verdict counts: "1.2" is a version,
// "--once" is not.
bool LooksLikeLoaderVersion(const std::string& text) {
  flashgate::CDeviceSimOptions ignored;
  return ParseVersion(text, ignored);
}

// "--version" alone is the program's version, as for every other program of ours. Until the next
// release "--version MAJ.MIN" (or "--version=MAJ.MIN") still sets the loader's version, as it
// did, with a warning: scripts written for it keep working while they are changed.
void TakeOldVersionOption(std::vector<std::string>& arguments) {
  // Starts at 1 because element 0 is the program's name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string& argument = arguments[i];
    // The joined form is taken whatever its value: "--version=abc" becomes "--loader-version=abc",
    // and main then refuses it with the message for that option.
    const bool joined = argument.starts_with("--version=");
    // The next argument decides: "--version 1.2" is the old form, while "--version" at the end or
    // before another option stays the version flag.
    const bool spaced = argument == "--version" && i + 1 < arguments.size() && LooksLikeLoaderVersion(arguments[i + 1]);
    if (!joined && !spaced) continue;
    // In the spaced form only the option's name changes; the value stays where it is, as the next
    // argument.
    argument = joined ? "--loader-version=" + argument.substr(std::string("--version=").size()) : "--loader-version";
    std::fprintf(stderr, "flashgate-sim: warning: --version MAJ.MIN is now --loader-version MAJ.MIN; the old form "
                         "goes in the next release\n");
  }
}

// "CMD:CODE", both 0-255; CMD 6 is the reboot request to the application.
bool ParseSwaps(const std::vector<std::string>& texts, std::vector<flashgate::CReplySwap>& out) {
  for (const auto& text : texts) {
    unsigned command = 0;
    unsigned code = 0;
    char tail = 0;
    // "2:4" passes; "2:4x" fails on the extra character and "6:300" on the limit. A negative
    // number, which %u reads as a huge unsigned one, fails on the limit too.
    if (std::sscanf(text.c_str(), "%u:%u%c", &command, &code, &tail) != 2 || command > 255 || code > 255) {
      return false;
    }
    // Pairs before a bad one are already in out when the function returns false, so the caller
    // must not use out after a failure.
    out.push_back({static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(code)});
  }
  return true;
}

// "N:MS" and "MIN-MAX", non-negative.
bool ParsePair(const std::string& text, char separator, int& first, int& second) {
  // An empty text means the option was not given: that is a success, and first and second keep the
  // values they had.
  if (text.empty()) return true;
  char tail = 0;
  // The separator becomes a literal in the format: ':' gives "%d:%d%c", which reads "5:1500" as 5
  // and 1500. As in ParseVersion, a third item means trailing text.
  const std::string format = std::string("%d") + separator + "%d%c";
  // Only a range has to be in order: "2500-1100" is refused, but "1500:5" is a valid frame and
  // time.
  return std::sscanf(text.c_str(), format.c_str(), &first, &second, &tail) == 2 && first >= 0 && second >= 0 &&
         (separator != '-' || second >= first);
}

// CommandName gives null for a code it has no name for, and a null char pointer must not be
// streamed into the log.
const char* RequestName(std::uint8_t command) {
  const char* name = flashgate::CommandName(command);
  return name != nullptr ? name : "other";
}

// One line a request, in the order they arrived: "PORT CODE NAME", with " again" for the same
// frame as the one before it on its port (a copy sent again) and " dropped" for one the fault
// settings ignored.
bool WriteRequestLog(const std::string& path, const std::vector<flashgate::CSimRequest>& requests) {
  std::ofstream out(flashgate::platform::PathFromUtf8(path));
  for (const auto& request : requests) {
    // Without the cast the stream would print the uint8_t command as a character instead of a
    // number.
    out << request.port << ' ' << static_cast<unsigned>(request.command) << ' ' << RequestName(request.command)
        << (request.again ? " again" : "") << (request.dropped ? " dropped" : "") << '\n';
  }
  // The fail state stays set once it is raised, so this test also covers a file that could not be
  // opened.
  return static_cast<bool>(out);
}

// Binary mode keeps the dump byte for byte; in text mode Windows would write each 0x0A as two
// bytes. Unlike WriteRequestLog it prints its own error, so the caller only has to return.
bool WriteDump(const std::string& path, const std::vector<std::uint8_t>& memory) {
  std::ofstream out(flashgate::platform::PathFromUtf8(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
  if (out) return true;
  std::fprintf(stderr, "flashgate-sim: cannot write %s\n", path.c_str());
  return false;
}

bool IsLoopback(const std::string& address) {
  const auto parsed = flashgate::platform::ParseIpv4(address);
  return parsed && (flashgate::platform::NetworkToHost32(*parsed) >> 24) == 127;
}

}  // namespace

// Returns 0 after a normal run, 3 for a value refused after CLI11's own checks or an unreadable
// flash file, and 4 when the simulator cannot start or an output file cannot be written. For help,
// version and parse errors CLI11 picks the code.
int main(int argc, char** argv) {
  flashgate::CDeviceSimOptions options;
  // Goes through ParseVersion even when the option is absent, so this default must be a valid
  // version itself.
  std::string version = "1.2";
  std::string dumpFile;
  std::string dumpBootFile;
  std::string requestLog;
  std::string flipAddress;
  bool once = false;
  std::vector<std::string> strays;
  std::vector<std::string> wrongs;
  // Left empty, it keeps the held frame at 0, which matches no frame because frames count from 1.
  std::string holdFrame;
  std::string holdTime = "1100-2500";
  CLI::App app{"Simulated KT84LINK device (application on UDP 6231, boot loader on 6232)", "flashgate-sim"};
  app.footer(
      "Memory: 5 MiB of program flash at 0x9D000000 and 12 KiB of boot flash at 0x9FC00000 (physical\n"
      "0x1FC00000). A write over data already there clears bits only, as flash does: the byte becomes\n"
      "the old one AND the new one. The erase request sets program flash to 0xFF; boot flash is never\n"
      "erased and keeps what it holds until the simulator exits.");
  app.set_version_flag("--version,--version-info",
                       std::string("flashgate-sim ") + FLASHGATE_VERSION + "\n" + flashgate::kLicenceNotice);
  // capture_default_str shows the variable's value at this moment in the help text, so the
  // defaults shown come from CDeviceSimOptions.
  app.add_option("--address", options.address, "Loopback address to bind (127.0.0.0/8)")->capture_default_str();
  app.add_option("--loader-version", version,
                 "Boot-loader version MAJ.MIN it reports (until the next release also --version MAJ.MIN, with a "
                 "warning)")
      ->capture_default_str();
  app.add_option("--boot-delay", options.bootDelayMs, "ms from reboot request to boot loader")->capture_default_str()->check(CLI::NonNegativeNumber);
  app.add_option("--erase-time", options.eraseTimeMs, "ms an erase takes")->capture_default_str()->check(CLI::NonNegativeNumber);
  app.add_option("--verify-time", options.verifyTimeMs, "ms the CRC of a verify request takes (requests meanwhile wait)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--drop-replies", options.dropRepliesPct, "% of replies not sent (request acted on)")->check(CLI::Range(0, 100));
  app.add_option("--drop-requests", options.dropRequestsPct, "% of requests ignored")->check(CLI::Range(0, 100));
  app.add_option("--duplicate-replies", options.duplicateRepliesPct, "% of replies sent twice")->check(CLI::Range(0, 100));
  app.add_option("--corrupt-replies", options.corruptRepliesPct, "% of replies sent with a bad CRC")->check(CLI::Range(0, 100));
  app.add_option("--reply-delay", options.replyDelayMs, "ms each reply is held back")->check(CLI::NonNegativeNumber);
  app.add_option("--duplicate-delay", options.duplicateDelayMs, "ms a duplicate reply leaves after its original")->check(CLI::NonNegativeNumber);
  app.add_option("--stray-reply", strays, "CMD:CODE: answer the first request of CMD (6: reboot) with a frame of CODE");
  app.add_option("--wrong-reply", wrongs, "CMD:CODE: answer every request of CMD with a frame of CODE");
  // 0 is not accepted here because in the options it stands for the port the request came to.
  app.add_option("--reply-from-port", options.replyFromPort, "send every reply from this UDP source port")->check(CLI::Range(1, 65535));
  app.add_flag("--ignore-resent-frames", options.ignoreResentFrames, "do not apply a re-sent identical program frame again");
  // 0 is refused since it means no frame; leaving the option out is the way to lose none.
  app.add_option("--lose-frame", options.loseFrame,
                 "N: the first copy of the Nth program frame since the erase is lost (a re-sent frame keeps its N)")
      ->check(CLI::PositiveNumber);
  app.add_option("--hold-frame-reply", holdFrame, "N:MS: the answer to the first copy of the Nth program frame leaves MS late");
  app.add_option("--hold-replies", options.holdRepliesPct, "% of replies held back for --hold-time")->check(CLI::Range(0, 100));
  app.add_option("--reply-jitter", options.replyJitterMs, "each reply up to this many ms later again (uniform, seeded)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--stall-at-frame", options.stallFrame, "N: the device stalls once when the Nth program frame arrives")
      ->check(CLI::PositiveNumber);
  app.add_option("--stall", options.stallMs, "ms the device stalls for, with --stall-at-frame")->check(CLI::NonNegativeNumber);
  app.add_option("--hold-time", holdTime, "MIN-MAX: how long a held reply waits, in ms")->capture_default_str();
  app.add_flag("--split-replies", options.splitReplies, "send each reply frame in two datagrams");
  app.add_flag("--answer-reboot", options.answerReboot, "the application answers the reboot request");
  app.add_flag("--no-boot-loader", options.noBootLoader, "the boot loader never comes up");
  app.add_flag("--start-in-boot-loader", options.startInBootLoader, "start with the boot loader running");
  app.add_option("--lose-first", options.loseFirstRequests,
                 "boot-loader command code (1-5) whose first request is lost on the way")
      ->check(CLI::Range(1, 5));
  app.add_option("--ignore-command", options.ignoreCommands, "boot-loader command code (1-5) never answered")->check(CLI::Range(1, 5));
  app.add_option("--flip-flash-bit", flipAddress, "device address (hex) whose lowest bit is flipped before verify");
  app.add_option("--seed", options.seed, "seed of the fault generator")->capture_default_str();
  app.add_option("--dump-flash", dumpFile, "write the 5 MiB flash to FILE at exit");
  std::string loadFile;
  app.add_option("--load-flash", loadFile, "start with the program flash of FILE (a --dump-flash of an earlier run)");
  app.add_option("--dump-boot", dumpBootFile, "write the 12 KiB boot flash to FILE at exit");
  app.add_option("--request-log", requestLog, "write every request received to FILE at exit, one a line");
  app.add_flag("--once", once, "exit after the first run request");
  // UTF-8 on every system, so a dump path may hold any character the file system does.
  std::vector<std::string> arguments = flashgate::platform::Utf8Arguments(argc, argv);
  // Has to come before the parse, which would take an old "--version 1.2" for the version flag.
  TakeOldVersionOption(arguments);
  // CLI11 expects this vector back to front and without the program's name, and rend() - 1 leaves
  // element 0 out: {"sim", "--seed", "7"} becomes {"7", "--seed"}.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
  try {
    // Help and version requests also arrive as exceptions; app.exit prints what belongs to them
    // and returns the exit code.
    app.parse(reversed);
  } catch (const CLI::ParseError& parseError) {
    return app.exit(parseError);
  }

  if (!ParseVersion(version, options)) {
    std::fprintf(stderr, "flashgate-sim: --loader-version wants MAJ.MIN, e.g. 1.2\n");
    return 3;
  }
  // ParsePair fills ints, while the option is a size_t. It refuses negative numbers, so the cast
  // further down keeps the value.
  int heldFrame = 0;
  if (!ParsePair(holdFrame, ':', heldFrame, options.holdFrameMs) ||
      !ParsePair(holdTime, '-', options.holdMinMs, options.holdMaxMs)) {
    std::fprintf(stderr, "flashgate-sim: --hold-frame-reply wants N:MS, --hold-time MIN-MAX, e.g. 5:1500, 1100-2500\n");
    return 3;
  }
  options.holdFrame = static_cast<std::size_t>(heldFrame);
  if (!ParseSwaps(strays, options.strayReplies) || !ParseSwaps(wrongs, options.wrongReplies)) {
    std::fprintf(stderr, "flashgate-sim: --stray-reply and --wrong-reply want CMD:CODE, e.g. 2:4\n");
    return 3;
  }
  // Checked before any socket is opened, so the simulated device does not answer on a real network
  // interface.
  if (!IsLoopback(options.address)) {
    std::fprintf(stderr, "flashgate-sim: --address must be a loopback address (127.0.0.0/8)\n");
    return 3;
  }
  if (!flipAddress.empty()) {
    try {
      // Base 16 takes the address with or without 0x. stoul throws when no digit can be read or
      // the number is too large for its type.
      options.flipFlashBit = static_cast<std::uint32_t>(std::stoul(flipAddress, nullptr, 16));
    } catch (const std::exception&) {
      std::fprintf(stderr, "flashgate-sim: --flip-flash-bit wants a hex address\n");
      return 3;
    }
  }

  if (!loadFile.empty()) {
    std::ifstream in(flashgate::platform::PathFromUtf8(loadFile), std::ios::binary);
    // The stream buffer iterators take every byte as it is, where the formatted operator >> would
    // skip those that look like white space.
    options.initialFlash.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that did not open has the fail bit without the end-of-file bit and is reported. An
    // empty file is accepted and leaves program flash erased.
    if (!in && !in.eof()) {
      std::fprintf(stderr, "flashgate-sim: cannot read %s\n", loadFile.c_str());
      return 3;
    }
  }
  // Installed before the start, so a signal that comes during it still leads through the loop to
  // Stop and the output files.
  flashgate::platform::InstallInterruptHandlers(OnSignal);
  flashgate::CDeviceSim sim(options);
  std::string error;
  if (!sim.Start(error)) {
    std::fprintf(stderr, "flashgate-sim: %s\n", error.c_str());
    return 4;
  }
  std::printf("flashgate-sim: KT84LINK on %s (application %u, boot loader %u), loader version %d.%d\n",
              options.address.c_str(), options.appPort, options.loaderPort, options.versionMajor,
              options.versionMinor);
  // Output to a pipe or file is buffered, so without the flush a script waiting for this line
  // might not see it while the simulator runs. It is printed only after Start has succeeded.
  std::fflush(stdout);
  // Without --once the device goes back to running its application after a run request and
  // waits, idle, for the next reboot request.
  while (g_stop == 0) {
    // Either branch waits about 100 ms at most, which bounds how long a signal goes unnoticed.
    if (!once) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (sim.WaitForRun(std::chrono::milliseconds(100))) {
      break;
    }
  }
  sim.Stop();
  if (!requestLog.empty() && !WriteRequestLog(requestLog, sim.Requests())) {
    std::fprintf(stderr, "flashgate-sim: cannot write %s\n", requestLog.c_str());
    return 4;
  }
  // The first file that fails ends the program with 4, and the ones after it are not written.
  if (!dumpFile.empty() && !WriteDump(dumpFile, sim.Flash())) return 4;
  if (!dumpBootFile.empty() && !WriteDump(dumpBootFile, sim.BootFlash())) return 4;
  return 0;
}
