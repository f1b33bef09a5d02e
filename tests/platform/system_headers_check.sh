#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Only src/platform/ talks to the system: no other source of the programs includes a POSIX or a
# Windows header, so the Windows build (and a window built there) needs no change to the code.
# Tests may build peers of their own with sockets; they are not part of the programs.
# Usage: system_headers_check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
pattern='^\s*#\s*include\s*<(unistd|fcntl|poll|pwd|signal|termios|netdb|dirent|dlfcn)\.h>|^\s*#\s*include\s*<(sys|arpa|netinet|net)/|^\s*#\s*include\s*<(windows|winsock2|ws2tcpip|mswsock|shellapi|bcrypt|io|process)\.h>|^\s*#\s*include\s*<csignal>'
found=$(grep -rEn "$pattern" --include='*.cpp' --include='*.h' . | grep -v '^\./platform/' | grep -v '_test\.cpp:' || true)
if [[ -n $found ]]; then
  echo "FAIL: system headers outside src/platform/:" >&2
  echo "$found" >&2
  exit 1
fi
echo "only src/platform/ includes system headers"
