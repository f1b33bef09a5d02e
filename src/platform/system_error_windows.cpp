// SPDX-License-Identifier: Apache-2.0
#include "platform/system_error.h"

#include <winsock2.h>
#include <windows.h>

#include "platform/utf8.h"

namespace flashgate::platform {

int LastError() { return static_cast<int>(::GetLastError()); }
int LastSocketError() { return ::WSAGetLastError(); }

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
  if (message.empty()) return "system error " + std::to_string(code);
  return ToUtf8(message);
}

}  // namespace flashgate::platform
