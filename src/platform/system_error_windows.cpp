// SPDX-License-Identifier: Apache-2.0
#include "platform/system_error.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/utf8.h"

namespace flashgate::platform {

int LastError() { return static_cast<int>(::GetLastError()); }
int LastSocketError() { return ::WSAGetLastError(); }

namespace {

// The socket errors a run can meet, in words, for a system that has none for them.
const char* SocketWords(int code) {
  switch (code) {
    case WSAEADDRINUSE: return "the address is in use";
    case WSAEADDRNOTAVAIL: return "the address is not one of this computer's";
    case WSAEACCES: return "permission denied";
    case WSAENETUNREACH: return "the network cannot be reached";
    case WSAEHOSTUNREACH: return "there is no route to the host";
    case WSAECONNRESET: return "the peer refused the datagram (nothing listens there)";
    case WSAENOBUFS: return "the system has no buffer space left";
    case WSAEMSGSIZE: return "the datagram is too large";
    case WSAENETDOWN: return "the network is down";
    case WSAEINVAL: return "an invalid argument";
    case WSAEWOULDBLOCK: return "the operation would block";
    case WSAENOTSOCK: return "not a socket";
    case WSANOTINITIALISED: return "Windows Sockets was not started";
    default: return nullptr;
  }
}

}  // namespace

std::string ErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  // The system ends its texts with a full stop and a line break; ours go inside sentences.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.' ||
                              message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) {
    const char* words = SocketWords(code);
    return words != nullptr ? std::string(words) : "system error " + std::to_string(code);
  }
  return ToUtf8(message);
}

}  // namespace flashgate::platform
