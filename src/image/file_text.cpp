// SPDX-License-Identifier: Apache-2.0
#include "image/file_text.h"

namespace flashgate {

// Fills m_file, whose bytes Text() then views without a copy, until Release gives them back.
bool CFileText::Open(const std::string& path, std::string& error, std::size_t maxBytes) {
  return m_file.Open(path, maxBytes, error);
}

}  // namespace flashgate
