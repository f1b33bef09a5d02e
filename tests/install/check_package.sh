#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a built .deb: its name and version, its dependencies, exactly the files of its install
# list under /usr, and a machine-readable copyright file naming Apache-2.0 in its own doc folder.
# flashgate (the command line and the simulator) must not pull in Qt, a GL stack or systemd, so a
# headless line PC gets no desktop, and recommends what reads its manual pages and completion; flashgate-gui needs Qt and flashgate of the same version, and
# takes over the window's files from a flashgate before the split; python3-flashgate needs
# flashgate of the same version and Debian's Python, and no desktop either.
# Usage: check_package.sh DEB VERSION FILE_LIST
set -euo pipefail
deb=$1 version=$2 list=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

package=$(dpkg-deb -f "$deb" Package)
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "$package: version"
depends=$(dpkg-deb -f "$deb" Depends)
has() { [[ "$depends" == *"$1"* ]] || fail "$package: no dependency on $1: $depends"; }
case "$package" in
  flashgate)
    for library in libc6 libstdc++6 libfmt9 libsqlite3-0 libssl3 libpq5; do has "$library"; done
    if grep -Eq 'libqt|qt6|libgl|libegl|mesa|systemd|libx11|libxcb' <<<"$depends"; then
      fail "flashgate depends on a desktop library: $depends"
    fi
    # Its manual pages and completion, on a minimal root too.
    [[ "$(dpkg-deb -f "$deb" Recommends)" == "man-db, bash-completion" ]] ||
      fail "flashgate: Recommends: $(dpkg-deb -f "$deb" Recommends)" ;;
  flashgate-gui)
    for library in libc6 libstdc++6 libqt6widgets6 "flashgate (= $version)"; do has "$library"; done
    [[ "$(dpkg-deb -f "$deb" Replaces)" == "flashgate (<< 0.4.0)" ]] || fail "flashgate-gui: Replaces"
    [[ "$(dpkg-deb -f "$deb" Breaks)" == "flashgate (<< 0.4.0)" ]] || fail "flashgate-gui: Breaks" ;;
  python3-flashgate)
    for library in libc6 libstdc++6 "flashgate (= $version)" "python3 (>= "; do has "$library"; done
    if grep -Eq 'libqt|qt6|libgl|libegl|mesa|systemd|libx11|libxcb' <<<"$depends"; then
      fail "python3-flashgate depends on a desktop library: $depends"
    fi
    # Imported from the package's own files, as Debian's Python finds them once installed.
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    imported=$(cd / && PYTHONPATH="$unpacked/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
      'import flashgate; print(flashgate.__version__)' 2>&1) || { rm -rf "$unpacked"; fail "import flashgate: $imported"; }
    rm -rf "$unpacked"
    [[ "$imported" == "$version" ]] || fail "python3-flashgate: flashgate.__version__ is $imported" ;;
  *) fail "unknown package $package" ;;
esac
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
listed=0
while read -r file; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  grep -qx "./usr/$file" <<<"$contents" || fail "$file is not in $package"
  listed=$((listed + 1))
done <"$list"
files=$(grep -c '^\./usr/.*[^/]$' <<<"$contents")
[[ "$files" -eq "$listed" ]] || fail "$package holds $files files, its list $listed: $(grep '^\./usr/.*[^/]$' <<<"$contents")"
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright")
"$(dirname "$0")/check_copyright.sh" <<<"$copyright" || fail "$package: the copyright file"
echo "package $deb: $files files, depends on $depends"
