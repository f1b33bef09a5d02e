// SPDX-License-Identifier: Apache-2.0
// What the link engine needs of its owner: take a notification from any thread without waiting,
// and hand it to the owner's own thread later, in the order posted.
#pragma once

#include <cstdint>
#include <vector>

namespace flashgate {

inline constexpr std::uint32_t WM_LOADER_REPLY = 0x401;    // code: reply code 1..4
inline constexpr std::uint32_t WM_LOADER_TIMEOUT = 0x402;  // code: request that ran out of sends
// code: request whose send the system refused (no route, no permission); nothing more is sent.
inline constexpr std::uint32_t WM_LOADER_SEND_FAILED = 0x403;

struct CNotification {
  std::uint32_t message = 0;
  std::uint32_t code = 0;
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
