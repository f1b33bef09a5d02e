// SPDX-License-Identifier: Apache-2.0
// A link engine with no socket and no clock, for the sequence's own tests: it records every
// request the sequence builds, and the test hands the sequence its notifications at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/link_engine.h"
#include "protocol/wire_protocol.h"

namespace flashgate::test {

class CFakeLink : public CLinkEngine {
 public:
  bool opens = true;          // OpenPort succeeds
  bool programBuilds = true;  // a program frame is left to send
  std::string portError;

  std::vector<std::uint8_t> built;  // the code of every request built, in order
  std::vector<CVerifyRange> verified;  // the range of every verify request
  std::vector<std::uint8_t> cancelled;
  struct CRemembered {
    std::uint8_t command = 0;
    CRememberedAnswer answer;
  };
  std::vector<CRemembered> remembered;  // every RememberAnswer, in order
  bool portOpen = false;
  bool workerRunning = false;
  CLinkStats stats;
  CHexRecordCursor records;  // what the sequence gave it to pack frames from

  void OpenPort(std::uint32_t, std::uint32_t) override { portOpen = opens; }
  bool IsPortOpen(std::uint32_t) const override { return portOpen; }
  void ClosePort() override { portOpen = false; }
  void SetQuietTiming(CQuietTiming) override {}
  void SetResendTiming(CResendTiming) override {}
  void UseRecords(CHexRecordCursor given) override { records = std::move(given); }
  std::string LastPortError() const override { return portError; }
  bool StartWorker(CNotifyTarget*) override { return workerRunning = true; }
  void StopWorker() override { workerRunning = false; }
  bool BuildCommand(CCommandCode command, std::uint16_t, std::uint16_t, ELastSend) override {
    if (command == CMD_VERIFY || (command == CMD_PROGRAM && !programBuilds)) return false;
    built.push_back(command);
    return true;
  }
  bool BuildVerify(const CVerifyRange& range, std::uint16_t, std::uint16_t, bool) override {
    built.push_back(CMD_VERIFY);
    verified.push_back(range);
    return true;
  }
  void CancelCommand(CCommandCode command) override { cancelled.push_back(command); }
  void RememberAnswer(CCommandCode command, const CRememberedAnswer& answer) override {
    remembered.push_back({command, answer});
  }
  bool WaitUntilSent(std::chrono::milliseconds) override { return true; }
  bool GetProgress(std::uint32_t& position, std::uint32_t& range) const override {
    position = 1;
    range = 3;
    return true;
  }
  void GetProgramBytes(std::uint64_t& done, std::uint64_t& total) const override {
    done = 16;
    total = 64;
  }
  CLinkStats Stats() const override { return stats; }
};

}  // namespace flashgate::test
