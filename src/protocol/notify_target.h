// SPDX-License-Identifier: Apache-2.0
// What the link engine needs of its owner: take a notification from any thread without waiting,
// and hand it to the owner's own thread later, in the order posted.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/wire_protocol.h"

namespace flashgate {

// What the engine tells its owner, each with the code of the command it concerns.
enum class ELoaderMessage : std::uint32_t {
  None = 0,                       // nothing: a wake-up of the owner's wait
  WM_LOADER_REPLY = 0x401,        // code: reply code 1..4
  WM_LOADER_TIMEOUT = 0x402,      // code: request that ran out of sends
  WM_LOADER_SEND_FAILED = 0x403,  // code: request whose send the system refused (no route, no permission)
};
inline constexpr ELoaderMessage WM_LOADER_REPLY = ELoaderMessage::WM_LOADER_REPLY;
inline constexpr ELoaderMessage WM_LOADER_TIMEOUT = ELoaderMessage::WM_LOADER_TIMEOUT;
inline constexpr ELoaderMessage WM_LOADER_SEND_FAILED = ELoaderMessage::WM_LOADER_SEND_FAILED;

struct CNotification {
  ELoaderMessage message = ELoaderMessage::None;
  CCommandCode code;
  std::vector<std::uint8_t> payload;  // a copy of the reply's payload (after its code)
  std::uint32_t source = 0;           // set by a CSourceRelay: which engine posted it
};

class CNotifyTarget {
 public:
  virtual ~CNotifyTarget() = default;
  virtual void Post(CNotification notification) = 0;
};

// Lets several engines share one owner's queue: each posts through its own relay, which marks
// the notification with the engine's index.
class CSourceRelay : public CNotifyTarget {
 public:
  CSourceRelay(CNotifyTarget& target, std::uint32_t source) : m_target(target), m_source(source) {}
  void Post(CNotification notification) override {
    notification.source = m_source;
    m_target.Post(std::move(notification));
  }

 private:
  CNotifyTarget& m_target;
  std::uint32_t m_source;
};

}  // namespace flashgate
