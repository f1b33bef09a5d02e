// SPDX-License-Identifier: Apache-2.0
#include "cli/policy_options.h"

namespace flashgate::cli {

// Binds the station's policy options to a CPolicyOptions that CLI11 fills during the parse, so the
// struct must outlive it, and LoadPolicy, called afterwards, turns the values into a policy.
void AddPolicyOptions(CLI::App& command, CPolicyOptions& options) {
  command.add_option("--trust", options.trust,
                     "a public key (PEM) whose releases this station flashes; again for more. With any key trusted "
                     "only such releases are flashed, never a plain HEX file (default: every KEY.pub in the folder "
                     "FLASHGATE_TRUST)")->type_name("FILE");
  command.add_option("--product", options.product,
                     "the product this station flashes: a release for another is refused (default: "
                     "FLASHGATE_PRODUCT, else KT84LINK)");
  command.add_option("--hardware", options.hardware,
                     "this station's hardware revision: a release that names revisions must name it (default: "
                     "FLASHGATE_HARDWARE)");
}

// An option not given arrives here empty; the environment is left to LoadWithEnvironment, and its
// result and error text go back unchanged.
bool LoadPolicy(const CPolicyOptions& options, CStationPolicy& policy, std::string& error) {
  return policy.LoadWithEnvironment(options.trust, options.product, options.hardware, error);
}

}  // namespace flashgate::cli
