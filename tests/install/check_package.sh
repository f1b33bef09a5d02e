#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a built .deb: its name and version, dependencies on the Qt and C++ run-time libraries,
# every file of the install list under /usr, and a machine-readable copyright file naming Apache-2.0.
# Usage: check_package.sh DEB VERSION FILE_LIST
set -euo pipefail
deb=$1 version=$2 list=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ "$(dpkg-deb -f "$deb" Package)" == flashgate ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libfmt9 libsqlite3-0 libssl3; do
  [[ "$depends" == *"$library"* ]] || fail "no dependency on $library: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
while read -r file; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  grep -qx "./usr/$file" <<<"$contents" || fail "$file is not in the package"
done <"$list"
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/flashgate/copyright)
"$(dirname "$0")/check_copyright.sh" <<<"$copyright" || fail "the copyright file"
echo "package $deb: $(grep -c '^\./usr/.*[^/]$' <<<"$contents") files, depends on $depends"
