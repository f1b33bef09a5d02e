// SPDX-License-Identifier: Apache-2.0
// How the transport reports set-up failures to the operator. The program installs its own
// handler (a message box in the window); the default writes one line on stderr.
#pragma once

#include <functional>
#include <string>

namespace flashgate {

// title is empty where the system's default title is meant.
using AlertHandler = std::function<void(const std::string& text, const std::string& title)>;

void SetAlertHandler(AlertHandler handler);  // an empty handler restores the default
void ShowAlert(const std::string& text, const std::string& title = {});

}  // namespace flashgate
