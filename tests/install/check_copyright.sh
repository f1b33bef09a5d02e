#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a Debian copyright file on standard input: machine-readable (DEP-5), the project's own
# files under Apache-2.0 with the pointer to Debian's copy of the licence, and the header-only
# libraries compiled into the programs named with their licences.
set -euo pipefail
text=$(cat)
fail() { echo "FAIL: copyright: $*" >&2; exit 1; }
[[ "$(head -n 1 <<<"$text")" == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "not in the DEP-5 format"
# The paragraph for Files: * names Apache-2.0.
awk '/^Files: \*$/ {p = 1} p && /^$/ {exit} p' <<<"$text" | grep -qx 'License: Apache-2.0' || fail "Files: * is not Apache-2.0"
grep -q '/usr/share/common-licenses/Apache-2.0' <<<"$text" || fail "no pointer to /usr/share/common-licenses/Apache-2.0"
grep -qx 'License: BSD-3-Clause' <<<"$text" || fail "CLI11's licence is not named"
grep -qx 'License: Expat' <<<"$text" || fail "nlohmann-json's licence is not named"
