// SPDX-License-Identifier: Apache-2.0
// A simulated KT84LINK on a loopback address: the application on UDP 6231 (goes quiet on a
// reboot request and brings up the boot loader after a boot delay) and the boot loader on 6232
// (info, erase, program, verify, run) with a 5 MiB program-flash model and 12 KiB of boot flash
// at 0x9FC00000 (physical 0x1FC00000). Both are written as flash is: a write can only clear bits
// (the new byte is the old one AND the data), so only an erase sets them again; the erase request
// erases program flash only, and boot flash keeps what it holds for the device's whole life.
// It handles one request at a time, as a plain device does: what arrives while it erases (or
// computes a CRC) waits its turn (an erase included: it erases again and answers again).
// Faults are injected from a seeded generator, so every run with the same seed behaves the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/hex_addressing.h"
#include "protocol/wire_protocol.h"

namespace flashgate {

inline constexpr std::uint32_t kSimBootFlashSize = kBootFlashSize;

struct CReplySwap {
  std::uint8_t command = 0;
  std::uint8_t code = 0;
};

struct CDeviceSimOptions {
  std::string address = "127.0.0.1";
  std::uint16_t appPort = APP_PORT;
  std::uint16_t loaderPort = LOADER_PORT;
  std::int8_t versionMajor = 1;
  std::int8_t versionMinor = 2;
  int bootDelayMs = 200;
  int eraseTimeMs = 20;
  // How long the device computes a verify request's CRC; requests that come meanwhile wait.
  int verifyTimeMs = 0;
  int replyDelayMs = 0;
  int duplicateDelayMs = 0;  // a duplicate leaves this long after its original
  int dropRepliesPct = 0;
  int dropRequestsPct = 0;
  int duplicateRepliesPct = 0;
  int corruptRepliesPct = 0;
  bool splitReplies = false;
  bool answerReboot = false;
  bool noBootLoader = false;
  bool startInBootLoader = false;
  std::vector<std::uint8_t> ignoreCommands;  // boot-loader requests never answered
  // The first request of each of these boot-loader commands is lost on the way: the device never
  // sees it, so the tool's re-send is the first it gets.
  std::vector<std::uint8_t> loseFirstRequests;
  std::vector<std::uint8_t> duplicateCommands;  // duplicates only these replies; empty: all
  // Program requests (1 = the first since the last erase) neither applied nor answered.
  std::vector<std::size_t> ignoreProgramFrames;
  // Program requests applied but whose reply is lost, so the tool sends the frame again.
  std::vector<std::size_t> dropProgramReplies;
  // Re-sent identical program frames are answered but not applied again. A plain device (the
  // default) applies every frame it receives.
  bool ignoreResentFrames = false;
  // By the frame's ordinal among the distinct frames since the last erase (a re-sent frame keeps
  // its ordinal; 1 = the first): the first copy of frame loseFrame is lost on the way, and the
  // answer to the first copy of frame holdFrame leaves holdFrameMs late.
  std::size_t loseFrame = 0;
  std::size_t holdFrame = 0;
  int holdFrameMs = 0;
  // The device stalls once, for stallMs, when the first copy of frame stallFrame arrives: it
  // takes that frame, and whatever comes meanwhile, only after.
  std::size_t stallFrame = 0;
  int stallMs = 0;
  // Each reply leaves up to this much later again (seeded, uniform), after replyDelayMs.
  int replyJitterMs = 0;
  // Replies held back holdMinMs..holdMaxMs (seeded), holdRepliesPct of them.
  int holdRepliesPct = 0;
  int holdMinMs = 0;
  int holdMaxMs = 0;
  // Answer the first request of command (CMD_REBOOT for the application) with a frame of code.
  std::vector<CReplySwap> strayReplies;
  // Answer every request of command with a frame of code.
  std::vector<CReplySwap> wrongReplies;
  std::uint16_t replyFromPort = 0;  // send every reply from this source port; 0: the request's
  std::optional<std::uint32_t> flipFlashBit;  // device address whose lowest bit reads flipped
  // What program flash holds at start, from 0x9D000000 (a unit that kept its flash, as from an
  // earlier dump); the rest is erased.
  std::vector<std::uint8_t> initialFlash;
  std::uint32_t seed = 1;
};

struct CSimRequest {
  std::uint16_t port = 0;
  std::uint8_t command = 0;  // first data byte; CMD_REBOOT for "Reboot"
  bool dropped = false;
  bool again = false;  // the same frame as the request before it on its port: a copy sent again
  std::chrono::steady_clock::time_point time;
};

class CDeviceSim {
 public:
  explicit CDeviceSim(CDeviceSimOptions options = {});
  ~CDeviceSim();
  CDeviceSim(const CDeviceSim&) = delete;
  CDeviceSim& operator=(const CDeviceSim&) = delete;

  bool Start(std::string& error);
  void Stop();

  std::vector<std::uint8_t> Flash() const;      // the 5 MiB model from 0x9D000000
  std::vector<std::uint8_t> BootFlash() const;  // the 12 KiB model from 0x9FC00000
  std::vector<CSimRequest> Requests() const;
  std::size_t RequestCount(std::uint8_t command) const;
  bool InBootLoader() const;
  std::size_t RunRequests() const;
  std::uint64_t BootFlashBytes() const;
  std::uint64_t DroppedReplies() const;  // replies the fault settings lost
  // Waits until a run request has arrived, or the time-out.
  bool WaitForRun(std::chrono::milliseconds timeout) const;

 private:
  class CImpl;
  std::unique_ptr<CImpl> m_impl;
};

}  // namespace flashgate
