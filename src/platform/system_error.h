// SPDX-License-Identifier: Apache-2.0
// The system's own reason for a failure, in UTF-8: from errno on POSIX; from GetLastError,
// WSAGetLastError and FormatMessageW on Windows.
#pragma once

#include <string>

namespace flashgate::platform {

// The code of the last failed system call of this thread (errno; GetLastError).
int LastError();
// The code of the last failed socket call of this thread (errno; WSAGetLastError).
int LastSocketError();
// The system's text for a code from either, without a trailing line break or full stop.
std::string ErrorText(int code);

}  // namespace flashgate::platform
