#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows zip holds exactly the listed files (under its one top folder), and each .exe
# imports nothing but DLLs that every Windows has.
# Usage: check_zip.sh ZIP CONTENTS_LIST
set -euo pipefail
zip=$1
list=$2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
top=$(basename "$zip" .zip)
unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | sort >"$work/actual"
grep -v '^#' "$list" | sed '/^$/d' | sort >"$work/expected"
if ! diff -u "$work/expected" "$work/actual"; then
  echo "FAIL: $zip does not hold exactly the files of $list" >&2
  failures=$((failures + 1))
fi
# The system's own DLLs; a MinGW runtime DLL here would be missing on the machine it runs on.
allowed='^(kernel32|msvcrt|ws2_32|bcrypt|crypt32|shell32|advapi32|user32)\.dll$'
unzip -q "$zip" -d "$work/unpacked"
for exe in "$work/unpacked/$top"/*.exe; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [[ -n $imports ]] || { echo "FAIL: no imports read from $(basename "$exe")" >&2; failures=$((failures + 1)); }
  for dll in $imports; do
    if [[ ! $dll =~ $allowed ]]; then
      echo "FAIL: $(basename "$exe") imports $dll" >&2
      failures=$((failures + 1))
    fi
  done
  echo "ok: $(basename "$exe") imports only $(echo $imports | tr ' ' ',')"
done
[[ $failures -eq 0 ]] || exit 1
echo "the zip holds what it should"
