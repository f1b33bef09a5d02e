// SPDX-License-Identifier: Apache-2.0
// A release key pair as a release engineer makes one, with the openssl program: FOLDER/NAME.pem
// (the private key) and FOLDER/NAME.pub (its public half).
#pragma once

#include <string>

#include "child_process.h"

namespace flashgate::test {

inline bool MakeReleaseKey(const std::string& folder, const std::string& name) {
  const std::string key = folder + "/" + name;
  return Run({"/usr/bin/openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key + ".pem"}, folder)
                 .exitCode == 0 &&
         Run({"/usr/bin/openssl", "ec", "-in", key + ".pem", "-pubout", "-out", key + ".pub"}, folder).exitCode == 0;
}

}  // namespace flashgate::test
