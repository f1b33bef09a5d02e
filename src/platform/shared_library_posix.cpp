// SPDX-License-Identifier: Apache-2.0
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace flashgate::platform {

// Thin wrappers over dlopen and dlsym; RTLD_NOW makes an unresolved function fail here, with a
// reason, instead of at its first call.
void* OpenSharedLibrary(const char* name, std::string& why) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror forgets its text once read, so it is called once.
    const char* error = ::dlerror();
    why = error != nullptr ? error : "unknown reason";
  }
  return library;
}

void* SharedLibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace flashgate::platform
