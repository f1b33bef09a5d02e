// SPDX-License-Identifier: Apache-2.0
// A shared library loaded at run time, by its soname, for the life of the process. Only the
// POSIX build needs one (libpq, for the line's history, which the Windows build has not).
#pragma once

#include <string>

namespace flashgate::platform {

// nullptr with the loader's reason when the library cannot be loaded; never unloaded.
void* OpenSharedLibrary(const char* name, std::string& why);
// The address of a function the library exports; nullptr where it has none.
void* SharedLibrarySymbol(void* library, const char* name);

}  // namespace flashgate::platform
