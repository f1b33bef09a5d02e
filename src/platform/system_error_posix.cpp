// SPDX-License-Identifier: Apache-2.0
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace flashgate::platform {

// Both codes come from errno, which is per thread and may be overwritten by later calls.
int LastError() { return errno; }
int LastSocketError() { return errno; }
std::string ErrorText(int code) { return std::strerror(code); }

}  // namespace flashgate::platform
