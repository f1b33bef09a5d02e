#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A Windows program carries its version resource and its manifest, read back from the .exe as
# Explorer and Windows read them: a .rsrc section, the version strings (UTF-16 in the resource)
# and the manifest's settings (UTF-8 code page, long paths, the supported Windows versions).
# Usage: check_resources.sh VERSION EXE...
set -euo pipefail
version=$1
shift
fail() { echo "FAIL: $*" >&2; exit 1; }
for exe in "$@"; do
  name=$(basename "$exe")
  x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.rsrc' || fail "$name has no resources"
  strings_of=$(strings -el "$exe")
  value() { grep -A1 -x "$1" <<<"$strings_of" | sed -n 2p; }
  [[ "$(value FileVersion)" == "$version" ]] || fail "$name: FileVersion '$(value FileVersion)'"
  [[ "$(value ProductVersion)" == "$version" ]] || fail "$name: ProductVersion"
  [[ "$(value ProductName)" == Flashgate ]] || fail "$name: ProductName"
  [[ "$(value OriginalFilename)" == "$name" ]] || fail "$name: OriginalFilename '$(value OriginalFilename)'"
  [[ "$(value LegalCopyright)" == *"Apache License, Version 2.0"* ]] || fail "$name: LegalCopyright"
  manifest=$(strings "$exe" | sed -n '/<assembly/,/<\/assembly>/p')
  for setting in '<activeCodePage[^>]*>UTF-8<' '<longPathAware[^>]*>true<' 'requestedExecutionLevel level="asInvoker"' \
                 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
    grep -q "$setting" <<<"$manifest" || fail "$name: the manifest has no $setting"
  done
  echo "ok: $name: version $version, its manifest"
done
