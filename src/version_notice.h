// SPDX-License-Identifier: Apache-2.0
// What every program's --version says after its name and version, as GNU tools do: who holds
// the copyright and under which licence the program may be used.
#pragma once

namespace flashgate {

inline constexpr const char* kLicenceNotice =
    "Copyright 2026 The Flashgate developers\n"
    "License Apache-2.0: Apache License, Version 2.0 <https://www.apache.org/licenses/LICENSE-2.0>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";

}  // namespace flashgate
