// SPDX-License-Identifier: Apache-2.0
// Text for the window's controls, from the Qt-free code's UTF-8. Text from outside (a file's
// name, a release's note, a unit's serial, a history row) may hold control characters: each
// line is shown with them spelled out, as the command line prints them (Visible), so none passes
// for a line break or another character. Line breaks between lines stay.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "image/text_encoding.h"

namespace flashgate {

inline QString Q(const std::string& text) {
  QString shown;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    shown += QString::fromStdString(Visible(std::string_view(text).substr(begin, end - begin)));
    if (end == text.size()) break;
    shown += QLatin1Char('\n');
    begin = end + 1;
  }
  return shown;
}

}  // namespace flashgate
