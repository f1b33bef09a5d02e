// SPDX-License-Identifier: Apache-2.0
// A lock, named for what it guards, that every process of this computer sees whichever user runs
// it, and that the system lets go of when its holder ends, however it ends. Whoever finds it taken
// learns who holds it.
//
// On Linux it is a Unix stream socket bound and listening in the abstract namespace
// ("\0flashgate/lock/SCOPE/NAME"): binding is exclusive, the kernel releases the name when the
// process dies, and there is no file or folder that another user could delete, replace or point
// elsewhere. A holder answers each probe on a small thread of its own with its record, and
// closes; the prober takes the holder's pid and user from the kernel (SO_PEERCRED), never from
// the record. The namespace is the network namespace's: a container with its own network sees
// none of the host's locks.
//
// On Windows it is a byte-range lock on a file in %ProgramData%\Flashgate\locks (or
// FLASHGATE_LOCK_DIR), which holds the record; the pid and user are the record's own words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace flashgate::platform {

enum class ELockResult { Taken, Busy, Failed };
enum class ELockState { Free, Held, Failed };

// What a prober learns of a lock's holder.
struct CLockPeer {
  std::int64_t pid = 0;
  std::string user;
  bool fromSystem = false;  // pid and user come from the system, not from the holder's record
  std::string record;       // the holder's own words: untrusted
  bool answered = false;    // the holder gave its record in time
};

class CStationLock {
 public:
  static constexpr std::size_t kMaxRecord = 512;

  CStationLock();
  ~CStationLock();
  CStationLock(CStationLock&& other) noexcept;
  CStationLock& operator=(CStationLock&& other) noexcept;
  CStationLock(const CStationLock&) = delete;
  CStationLock& operator=(const CStationLock&) = delete;

  // Takes the lock of name within scope (either may be empty; printable ASCII), without
  // waiting; record (at most kMaxRecord bytes) is what a prober is told. Busy: Holder() says who.
  ELockResult TryLock(const std::string& scope, const std::string& name, const std::string& record, std::string& error);
  bool IsHeld() const;
  const CLockPeer& Holder() const { return m_holder; }
  void Release();
  // Whether a process holds the lock now, and who, without taking it: a look never keeps a run
  // out. A holder that does not answer within about half a second is still a holder.
  static ELockState Peek(const std::string& scope, const std::string& name, CLockPeer& holder, std::string& error);
  // Where the lock lives, for messages: "flashgate/lock/127.0.0.11" (abstract socket), or the file.
  static std::string Place(const std::string& scope, const std::string& name);

 private:
  struct CHeld;  // what a held lock keeps, at a fixed place while the lock moves
  std::unique_ptr<CHeld> m_held;
  CLockPeer m_holder;
};

}  // namespace flashgate::platform
