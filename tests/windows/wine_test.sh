#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Windows programs under Wine, against the Linux simulator on 127.0.13.x: a re-flash whose
# flash must equal the Linux build's, a silent address that must end with status 2 in its
# bound, a firmware path outside any one code page, several devices with --json, -v and
# --trace, no history and saying so, Ctrl-C, and inspect giving the same range and CRC as the
# Linux build for every example and test file; release show accepting a good release and
# refusing a changed one with the same texts as Linux; the simulator on a port in use saying so
# in words.
# Usage: wine_test.sh WINDOWS_BUILD LINUX_BUILD SOURCE_DIR
set -euo pipefail
windows=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
flashgate_exe="$windows/src/cli/flashgate.exe"
sim="$linux/src/flashgate-sim"
flashgate="$linux/src/cli/flashgate"
wine_command=${WINE:-wine}
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
run_wine() { timeout 120 "$wine_command" "$flashgate_exe" "$@"; }
# A Unix path as the Windows programs see it: Wine's drive Z: is the Unix root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
declare -A sim_of
start_sim() {  # HOST DUMP: a simulator that writes its flash to DUMP when it exits after the run
  "$sim" --address "127.0.13.$1" --boot-delay 50 --once --dump-flash "$2" >/dev/null 2>&1 &
  sims+=($!)
  sim_of[$2]=$!
  sleep 0.3
}
wait_for() {  # DUMP: the simulator writing it has exited (so the dump is whole), within 10 s
  local pid=${sim_of[$1]}
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { [[ -s $1 ]]; return; }
    sleep 0.1
  done
  return 1
}
demo="$source_dir/examples/kt84link-demo.hex"

# 1. The same re-flash by both builds: the two simulators must hold the same flash.
start_sim 1 "$work/windows.bin"
start_sim 2 "$work/linux.bin"
status=0
run_wine program "$(winpath "$demo")" --device 127.0.13.1 >"$work/program.out" 2>&1 || status=$?
"$flashgate" program "$demo" --device 127.0.13.2 --no-history >/dev/null 2>&1 || fail "the Linux build did not flash"
if [[ $status -eq 0 ]] && wait_for "$work/windows.bin" && wait_for "$work/linux.bin" && cmp -s "$work/windows.bin" "$work/linux.bin"; then
  pass "flashgate.exe program: exit 0, the simulator's flash equals the Linux build's"
else
  fail "flashgate.exe program: exit $status"; cat "$work/program.out" >&2
fi

# 2. Nothing answers: no response (2), within the wait for the boot loader and some slack.
started=$(date +%s)
status=0
run_wine program "$(winpath "$demo")" --device 127.0.13.9 --boot-wait 2 >"$work/silent.out" 2>&1 || status=$?
took=$(($(date +%s) - started))
if [[ $status -eq 2 && $took -le 20 ]]; then
  pass "a silent address: exit 2 after ${took} s"
else
  fail "a silent address: exit $status after ${took} s"; cat "$work/silent.out" >&2
fi

# 3. A path in Greek and Chinese: no single Windows code page holds both.
mkdir -p "$work/τεστ-固件"
cp "$demo" "$work/τεστ-固件/ψ-固件.hex"
start_sim 3 "$work/unicode.bin"
status=0
run_wine program "$(winpath "$work/τεστ-固件/ψ-固件.hex")" --device 127.0.13.3 >"$work/unicode.out" 2>&1 || status=$?
if [[ $status -eq 0 ]] && wait_for "$work/unicode.bin" && cmp -s "$work/unicode.bin" "$work/linux.bin"; then
  pass "a firmware path outside any one code page: exit 0, the same flash"
else
  fail "a non-ASCII firmware path: exit $status"; cat "$work/unicode.out" >&2
fi

# 4. Two devices at once, JSON lines and -v: each ends verified, the run's status is 0.
start_sim 4 "$work/four.bin"
start_sim 5 "$work/five.bin"
status=0
run_wine --json -v --trace program "$(winpath "$demo")" --device 127.0.13.4 --device 127.0.13.5 >"$work/many.json" 2>"$work/many.err" || status=$?
verified=$(grep -c '"event":"result".*"outcome":"verified"' "$work/many.json" || true)
if [[ $status -eq 0 && $verified -eq 2 ]] && grep -q 'programming from' "$work/many.err" &&
   grep -q '^trace .* -> 127.0.13.5:6232' "$work/many.err"; then
  pass "two devices with --json, -v and --trace: both verified"
else
  fail "two devices: exit $status, $verified verified"; cat "$work/many.json" "$work/many.err" >&2
fi

# 5. No history in this build, and it says so: in --help, and as status 4 when one is asked for.
status=0
run_wine history >"$work/history.out" 2>&1 || status=$?
run_wine --help-all >"$work/help.out" 2>&1 || true
if grep -q "this Windows build keeps no run history" "$work/help.out" && ! grep -Eq 'XDG_STATE_HOME|SIGTERM|/run/lock' "$work/help.out" &&
   [[ $status -eq 4 ]] &&
   grep -q "this build keeps no run history" "$work/history.out"; then
  pass "no run history: said in --help (written for Windows from the start), and history ends with status 4"
else
  fail "history in the Windows build: exit $status"; cat "$work/history.out" >&2
fi

# 6. Ctrl-C (Wine hands a SIGINT to the program as one): interrupted, status 130, in its bound.
"$wine_command" "$flashgate_exe" program "$(winpath "$demo")" --device 127.0.13.8 >"$work/interrupt.out" 2>&1 &
pid=$!
sleep 3
kill -INT "$pid"
status=0
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
wait "$pid" || status=$?
if [[ $status -eq 130 ]] && grep -q 'Result: interrupted' "$work/interrupt.out"; then
  pass "Ctrl-C: interrupted, exit 130"
else
  fail "Ctrl-C: exit $status"; cat "$work/interrupt.out" >&2
fi

# 7. inspect: the same outcome, range and CRC from both builds, for every example and test file.
relaunches=0
printf '%-58s %-14s %-11s %-7s %-7s %s\n' file outcome start length crc same
for file in "$source_dir"/examples/*.hex "$source_dir"/tests/fuzz/corpus/hex_image/*; do
  fields='.outcome, .start // "-", .length // "-", .crc // "-", .exit_code'
  linux_view=$("$flashgate" inspect --json "$file" 2>/dev/null | grep '"event":"result"' | jq -r "[$fields] | @tsv" || true)
  # A run of Wine that printed nothing at all is a launch that failed, not an answer: it is tried
  # again, twice at most, and counted.
  windows_view=
  for attempt in 1 2 3; do
    windows_view=$(run_wine inspect --json "$(winpath "$file")" 2>/dev/null | tr -d '\r' | grep '"event":"result"' | jq -r "[$fields] | @tsv" || true)
    [[ -n $windows_view ]] && break
    relaunches=$((relaunches + 1))
  done
  same=yes
  [[ -n $linux_view && $linux_view == "$windows_view" ]] || same=NO
  IFS=$'\t' read -r outcome start length crc _ <<<"$linux_view"
  printf '%-58s %-14s %-11s %-7s %-7s %s\n' "${file#"$source_dir"/}" "${outcome:--}" "${start:--}" "${length:--}" "${crc:--}" "$same"
  [[ $same == yes ]] || fail "inspect $file: Linux [$linux_view], Windows [$windows_view]"
done

# Release files: made on Linux, checked by CNG under Wine. The good one is shown as Linux shows
# it (exit 0); one byte changed is refused with the same text (exit 3); so is a station's
# product that is not the release's, and a signature that is not strict DER.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/release.pem"
openssl ec -in "$work/release.pem" -pubout -out "$work/release.pub" 2>/dev/null
"$flashgate" release make "$source_dir/examples/kt84link-demo.hex" --product KT84LINK --firmware-version 7.2.1 \
  --hardware B --key "$work/release.pem" -o "$work/good.fgrel" >/dev/null
python3 - "$work/good.fgrel" "$work/changed.fgrel" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
middle = len(data) // 2
data[middle] = ord('1') if data[middle] == ord('0') else ord('0')
open(sys.argv[2], 'wb').write(data)
PY
# The same signature in its other form (s negated modulo the curve's order) is good on both; one
# written in BER but not DER (its length in long form) is refused on both, with the same text.
python3 - "$work/good.fgrel" "$work/other-s.fgrel" "$work/long-form.fgrel" <<'PY'
import json, sys
order = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
release = json.load(open(sys.argv[1], encoding='utf-8'))
der = bytes.fromhex(release['signature']['value'])
r_length = der[3]
r = der[4:4 + r_length]
s = int.from_bytes(der[6 + r_length:], 'big')
def integer(value):
    body = value.to_bytes((value.bit_length() + 7) // 8 or 1, 'big')
    if body[0] & 0x80:
        body = b'\0' + body
    return b'\x02' + bytes([len(body)]) + body
body = b'\x02' + bytes([r_length]) + r + integer(order - s)
def write(path, signature):
    release['signature']['value'] = signature.hex()
    text = json.dumps(release, separators=(',', ':'), sort_keys=True, ensure_ascii=False) + '\n'
    open(path, 'w', encoding='utf-8').write(text)
write(sys.argv[2], b'\x30' + bytes([len(body)]) + body)
write(sys.argv[3], der[:1] + b'\x81' + der[1:])
PY
for case in "good.fgrel:0:" "changed.fgrel:3:" "good.fgrel:3:--product KT99" "other-s.fgrel:0:" "long-form.fgrel:3:"; do
  IFS=: read -r name expected extra <<<"$case"
  # shellcheck disable=SC2086
  linux_out=$(cd "$work" && "$flashgate" release show "$name" --trust release.pub $extra 2>&1) && linux_status=0 || linux_status=$?
  for attempt in 1 2 3; do
    # shellcheck disable=SC2086
    windows_out=$(cd "$work" && run_wine release show "$name" --trust release.pub $extra 2>&1) && windows_status=0 ||
      windows_status=$?
    [[ -z $windows_out ]] || break
    relaunches=$((relaunches + 1))
  done
  windows_out=${windows_out//$'\r'/}
  if [[ $linux_status -ne $expected || $windows_status -ne $expected ]]; then
    fail "release show $name $extra: exit Linux $linux_status, Windows $windows_status, expected $expected"
  elif [[ "${linux_out//flashgate.exe/flashgate}" != "${windows_out//flashgate.exe/flashgate}" ]]; then
    fail "release show $name $extra: Linux said [$linux_out], Windows [$windows_out]"
  else
    pass "release show $name $extra: exit $expected, the same text as Linux"
  fi
done

# The simulator that cannot bind says so in words, not as a system error's number: a second one
# on an address whose ports a first one holds.
sim_exe="$windows/src/flashgate-sim.exe"
"$sim" --address 127.0.13.40 >/dev/null 2>&1 &
sims+=($!)
sleep 0.3
in_use=$(timeout 60 "$wine_command" "$sim_exe" --address 127.0.13.40 2>&1 || true)
in_use=${in_use//$'\r'/}
if [[ $in_use == *"port 6231 on 127.0.13.40 is in use (another simulator?)"* && $in_use != *"system error"* ]]; then
  pass "flashgate-sim.exe on a port in use: says so in words"
else
  fail "flashgate-sim.exe on a port in use said: $in_use"
fi

[[ $relaunches -eq 0 ]] || echo "note: $relaunches runs of Wine printed nothing and were started again"
if [[ $failures -gt 0 ]]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "all Windows process tests passed"
