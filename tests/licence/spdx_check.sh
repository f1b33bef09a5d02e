#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source, script and CMake file of the project carries the SPDX line in its first three
# lines (after a shebang, where there is one). Left out: the fuzz corpora and the sample
# firmware (fixtures), JSON, data files and everything generated into build/.
# Usage: spdx_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files)
else
  files=$(find . -type f -not -path './.git/*' -not -path './build/*' | sed 's#^\./##')
fi
checked=0
missing=()
while read -r file; do
  case "$file" in
    tests/fuzz/corpus/*) continue ;;
    *.cpp | *.h | CMakeLists.txt | */CMakeLists.txt | *.sh | *.bash-completion | scripts/* | .ci/run) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  head -n 3 "$file" | grep -q 'SPDX-License-Identifier: Apache-2.0' || missing+=("$file")
done <<<"$files"
[ "$checked" -gt 0 ] || { echo "FAIL: no source file found under $1" >&2; exit 1; }
if [ ${#missing[@]} -gt 0 ]; then
  printf 'FAIL: no SPDX-License-Identifier line: %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "$checked files carry SPDX-License-Identifier: Apache-2.0"
