// SPDX-License-Identifier: Apache-2.0
// A station's release policy on the command line, for program, verify, inspect and release
// show: --trust KEY.pub (again for more keys; else every .pub in the folder FLASHGATE_TRUST
// names), --product (else FLASHGATE_PRODUCT, else KT84LINK), --hardware (else
// FLASHGATE_HARDWARE).
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "release/release_policy.h"

namespace flashgate::cli {

struct CPolicyOptions {
  std::vector<std::string> trust;
  std::string product;
  std::string hardware;
};

void AddPolicyOptions(CLI::App& command, CPolicyOptions& options);
// False with why (exit 3): a key that cannot be read, a trust folder with none.
bool LoadPolicy(const CPolicyOptions& options, CStationPolicy& policy, std::string& error);

}  // namespace flashgate::cli
