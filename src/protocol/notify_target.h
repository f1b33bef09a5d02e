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
};

class CNotifyTarget {
 public:
  virtual ~CNotifyTarget() = default;
  virtual void Post(CNotification notification) = 0;
};

}  // namespace flashgate
