// SPDX-License-Identifier: Apache-2.0
#include "platform/station_lock.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/system_error.h"

namespace flashgate::platform {
namespace {

constexpr const char* kPrefix = "flashgate/lock/";
constexpr int kBacklog = 16;
constexpr std::chrono::milliseconds kAnswerWait{500};

std::string AbstractName(const std::string& scope, const std::string& name) {
  return kPrefix + (scope.empty() ? std::string() : scope + "/") + name;
}

// The socket address of the name in the abstract namespace: a leading NUL, no terminator.
bool Address(const std::string& text, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  if (text.size() + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + 1, text.data(), text.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return true;
}

std::string UserOf(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return fmt::format("uid {}", uid);
}

// Everything the holder sends before it closes, within the wait.
bool ReadRecord(int fd, std::string& record) {
  const auto until = std::chrono::steady_clock::now() + kAnswerWait;
  char buffer[CStationLock::kMaxRecord];
  while (record.size() < CStationLock::kMaxRecord) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return got == 0;
    record.append(buffer, std::min(static_cast<std::size_t>(got), CStationLock::kMaxRecord - record.size()));
  }
  return true;
}

}  // namespace

struct CStationLock::CHeld {
  int listening = -1;
  std::string record;
  std::thread answerer;

  // Each probe is told the record, and the connection closed, until the socket is shut down.
  void Answer() {
    pollfd ready{listening, POLLIN, 0};
    for (;;) {
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      if ((ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
      if ((ready.revents & POLLIN) == 0) continue;
      int probe = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // Shut down: accept fails for good (a probe that was only too quick fails with EAGAIN).
      if (probe < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) return;
      for (; probe >= 0; probe = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) {
        [[maybe_unused]] const ssize_t sent = ::send(probe, record.data(), record.size(), MSG_NOSIGNAL);
        ::close(probe);
      }
    }
  }
  ~CHeld() {
    // Shutting the listening socket down wakes the answerer: one descriptor a lock, no more.
    if (answerer.joinable()) {
      ::shutdown(listening, SHUT_RDWR);
      answerer.join();
    }
    if (listening >= 0) ::close(listening);  // and with it the name
  }
};

CStationLock::CStationLock() = default;
CStationLock::~CStationLock() = default;
CStationLock::CStationLock(CStationLock&& other) noexcept = default;
CStationLock& CStationLock::operator=(CStationLock&& other) noexcept = default;

bool CStationLock::IsHeld() const { return m_held != nullptr; }
void CStationLock::Release() { m_held.reset(); }

std::string CStationLock::Place(const std::string& scope, const std::string& name) { return AbstractName(scope, name); }

ELockResult CStationLock::TryLock(const std::string& scope, const std::string& name, const std::string& record,
                                  std::string& error) {
  Release();
  m_holder = {};
  sockaddr_un address{};
  socklen_t length = 0;
  if (!Address(AbstractName(scope, name), address, length)) {
    error = fmt::format("the lock's name {} is too long", AbstractName(scope, name));
    return ELockResult::Failed;
  }
  auto held = std::make_unique<CHeld>();
  held->record = record.substr(0, kMaxRecord);
  held->listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (held->listening < 0) {
    error = fmt::format("cannot make the lock's socket: {}", ErrorText(errno));
    return ELockResult::Failed;
  }
  if (::bind(held->listening, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int code = errno;
    if (code != EADDRINUSE) {
      error = fmt::format("cannot take the lock {}: {}", AbstractName(scope, name), ErrorText(code));
      return ELockResult::Failed;
    }
    // Taken. A holder that is only now starting to listen, or that just let go, is a holder all
    // the same: the name was bound when we asked.
    std::string ignored;
    Peek(scope, name, m_holder, ignored);
    return ELockResult::Busy;
  }
  if (::listen(held->listening, kBacklog) != 0) {
    error = fmt::format("cannot hold the lock {}: {}", AbstractName(scope, name), ErrorText(errno));
    return ELockResult::Failed;
  }
  try {
    held->answerer = std::thread(&CHeld::Answer, held.get());
  } catch (const std::system_error&) {
    // Held all the same; a prober is then told the kernel's facts only.
  }
  m_held = std::move(held);
  return ELockResult::Taken;
}

ELockState CStationLock::Peek(const std::string& scope, const std::string& name, CLockPeer& holder, std::string& error) {
  holder = {};
  sockaddr_un address{};
  socklen_t length = 0;
  if (!Address(AbstractName(scope, name), address, length)) {
    error = fmt::format("the lock's name {} is too long", AbstractName(scope, name));
    return ELockState::Failed;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = fmt::format("cannot make a socket to look at the lock: {}", ErrorText(errno));
    return ELockState::Failed;
  }
  ELockState state = ELockState::Held;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // Refused: nobody listens there. Anything else (a full backlog) is a holder too busy to say.
    if (errno == ECONNREFUSED) state = ELockState::Free;
  } else {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      holder.pid = peer.pid;
      holder.user = UserOf(peer.uid);
      holder.fromSystem = true;
    }
    holder.answered = ReadRecord(fd, holder.record);
  }
  ::close(fd);
  return state;
}

}  // namespace flashgate::platform
