#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `cmake --install` into a temporary prefix, as a packager or a user building from source does:
# every file in the list is there, each program runs from there (the window's --version with no
# display) and names its licence, the copyright file is DEP-5 with Apache-2.0, the desktop entry is valid, every manual page renders without a warning, and the
# bash completion completes subcommands (nested ones too), options, option values and .hex files.
# Usage: install_test.sh BUILD_DIR VERSION FILE_LIST...  (one list a package)
set -euo pipefail
build=$1 version=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
listed=0
for list in "$@"; do
  while read -r file; do
    [[ -z "$file" || "$file" == \#* ]] && continue
    [[ -f "$prefix/$file" ]] || fail "$file is not installed"
    listed=$((listed + 1))
  done <"$list"
done
# Every file installed is in one package's list, so none is left out of both packages.
installed=$(find "$prefix" -type f | wc -l)
[[ "$installed" -eq "$listed" ]] || fail "$installed files installed, $listed listed: $(find "$prefix" -type f | sed "s|^$prefix/||" | sort)"

# The first line names the program and its version; the notice names the licence.
licensed() { [[ "$(head -n 1 <<<"$1")" == "$2" && "$1" == *"License Apache-2.0: Apache License, Version 2.0"* ]]; }
licensed "$("$prefix/bin/flashgate" --version)" "flashgate $version" || fail "flashgate --version"
licensed "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/flashgate-gui" --version 2>/dev/null)" \
  "flashgate-gui $version" || fail "flashgate-gui --version without a display"
licensed "$("$prefix/bin/flashgate-sim" --version)" "flashgate-sim $version" || fail "flashgate-sim --version"

"$(dirname "$0")/check_copyright.sh" <"$prefix/share/doc/flashgate/copyright" || fail "the copyright file"
# The Python module, where it was built, imports from the installed layout with Debian's Python.
if [[ -d "$prefix/lib/python3/dist-packages/flashgate" ]]; then
  imported=$(cd / && PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 -c 'import flashgate; print(flashgate.__version__)') ||
    fail "import flashgate from the installed layout"
  [[ "$imported" == "$version" ]] || fail "flashgate.__version__ is $imported"
fi
desktop-file-validate "$prefix/share/applications/flashgate-gui.desktop" || fail "desktop entry"
for page in "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "$(basename "$page"): $warnings"
done

# The completion, driven as bash drives it on Tab.
work=$(mktemp -d -p "$prefix")
touch "$work/fw.hex" "$work/notes.txt"
complete_line() {
  (cd "$work" && PATH="$prefix/bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _flashgate flashgate "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$prefix/share/bash-completion/completions/flashgate" "$@")
}
[[ "$(complete_line flashgate pro)" == "program " ]] || fail "subcommand: $(complete_line flashgate pro)"
[[ "$(complete_line flashgate program --sk)" == "--skip-if-same " ]] || fail "option: $(complete_line flashgate program --sk)"
[[ "$(complete_line flashgate verify "")" == "fw.hex " ]] || fail "FILE: $(complete_line flashgate verify "")"
[[ "$(complete_line flashgate program fw.hex --devices no)" == "notes.txt " ]] || fail "--devices FILE"
[[ "$(complete_line flashgate inspect --ver)" == "--verbose " ]] || fail "inspect's options"
[[ "$(complete_line flashgate history --s)" == "--since --station --summary " ]] || fail "history's options: $(complete_line flashgate history --s)"
# Nested commands and values, read off the same tables as --help.
[[ "$(complete_line flashgate history "")" == "sync " ]] || fail "history's subcommands: $(complete_line flashgate history "")"
[[ "$(complete_line flashgate history sync --c)" == "--check " ]] || fail "history sync's options: $(complete_line flashgate history sync --c)"
[[ "$(complete_line flashgate release "")" == "make show " ]] || fail "release's subcommands: $(complete_line flashgate release "")"
[[ "$(complete_line flashgate history --outcome no_)" == "no_response " ]] ||
  fail "--outcome's values: $(complete_line flashgate history --outcome no_)"
[[ "$(complete_line flashgate pool a)" == "add " ]] || fail "pool's subcommands: $(complete_line flashgate pool a)"
offered=$(complete_line flashgate history --bo)
[[ -z "${offered// /}" ]] || fail "history offers a run's option: $offered"
for page in "$prefix"/share/man/man1/*.1.gz; do
  zcat "$page" | grep -q 'flashgate\\-history' || [[ "$(basename "$page")" == flashgate-history.1.gz ]] ||
    fail "$(basename "$page") does not name flashgate-history(1)"
done
echo "installed and checked: $listed files under $prefix"
