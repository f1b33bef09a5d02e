#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A run's capture (--pcap) through tshark and the project's dissector: tshark reads the file,
# the program requests and the verify CRC it names are the run's own as --trace printed them, a
# program frame the device lost shows both copies, the boot loader's version and a reply from a
# port of the device's own are named, and no frame has a bad CRC. A path that is a symbolic
# link is refused before anything is sent, and inspect (which sends nothing) refuses --pcap. tshark runs no user Lua script as root: as root the
# test runs it as nobody. Usage: dissector_test.sh BUILD_DIR SOURCE_DIR. Exits 77 (skipped)
# without tshark.
set -euo pipefail
build=$1
source=$2
if ! command -v tshark >/dev/null 2>&1; then
  echo "SKIP: tshark is not installed (scripts/setup installs it)"
  exit 77
fi
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
flashgate=$build/src/cli/flashgate
lua=$source/wireshark/kt84link.lua
chmod 755 "$work"
mkdir -m 777 "$work/home"

shark() {  # FILE ARGS...: tshark with the dissector over FILE, as a user that may run Lua
  local file=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home" \
      tshark -X "lua_script:$lua" -r "$file" "$@"
  else
    HOME="$work/home" tshark -X "lua_script:$lua" -r "$file" "$@"
  fi
}

"$build/src/flashgate-sim" --address 127.0.24.10 --boot-delay 50 --lose-frame 2 --answer-reboot >/dev/null 2>&1 &
sims+=($!)
"$build/src/flashgate-sim" --address 127.0.24.11 --start-in-boot-loader --loader-version 3.7 --reply-from-port 7000 \
  >/dev/null 2>&1 &
sims+=($!)
"$build/examples/make-sample-firmware" "$work/fw.hex"

# 1. A program run with a lost frame.
"$flashgate" program --device 127.0.24.10 --pcap "$work/run.pcap" --trace "$work/fw.hex" \
  >"$work/run.out" 2>"$work/run.trace" || { cat "$work/run.out" "$work/run.trace"; fail "the run failed"; }
[ -s "$work/run.pcap" ] || fail "no capture at the path"
ls "$work" | grep -q partial && fail "a partial capture was left beside the file"
packets=$(shark "$work/run.pcap" | wc -l)
traced=$(grep -c '^trace .* \(->\|<-\) ' "$work/run.trace")
[ "$packets" -eq "$traced" ] || fail "tshark reads $packets packets, the run traced $traced datagrams"
program_sent=$(grep -c -- '-> 127.0.24.10:6232 program request' "$work/run.trace")
program_seen=$(shark "$work/run.pcap" -Y 'kt84link.command == 3 && kt84link.direction == "request"' | wc -l)
[ "$program_seen" -eq "$program_sent" ] || fail "the dissector names $program_seen program requests, the run sent $program_sent"
# The frame the device lost went twice: two identical program requests.
copies=$(shark "$work/run.pcap" -Y 'kt84link.command == 3 && kt84link.direction == "request"' -T fields -e kt84link.data |
  sort | uniq -d | wc -l)
[ "$copies" -ge 1 ] || fail "the re-sent program frame does not show both copies"
crc_traced=$(grep -o '<- 127.0.24.10:6232 verify reply, 3 data bytes, CRC 0x[0-9A-F]*' "$work/run.trace" | tail -1 | sed 's/.*CRC 0x//')
crc_seen=$(shark "$work/run.pcap" -Y 'kt84link.verify.crc' -T fields -e kt84link.verify.crc | tail -1)
[ -n "$crc_traced" ] && [ "$((crc_seen))" -eq "$((16#$crc_traced))" ] ||
  fail "the dissector's verify CRC is $crc_seen, the run's 0x$crc_traced"
range=$(shark "$work/run.pcap" -Y 'kt84link.verify.start' -T fields -e kt84link.verify.start -e kt84link.verify.length | head -1)
[ -n "$range" ] || fail "no verify range named"
shark "$work/run.pcap" -Y 'kt84link.reboot == "Reboot"' | grep -q . || fail "the reboot request is not named"
shark "$work/run.pcap" -Y 'kt84link.reboot == "ROK"' | grep -q . || fail "the reboot answer is not named"
shark "$work/run.pcap" -Y 'kt84link.record.type == 4' | grep -q . || fail "no extended address record named"
[ -z "$(shark "$work/run.pcap" -Y 'kt84link.crc.bad || kt84link.frame.bad')" ] || fail "a frame is taken as bad"

# 2. info against a loader that answers from a port of its own: the reply is still named.
"$flashgate" info --device 127.0.24.11 --pcap "$work/info.pcap" >"$work/info.out" 2>&1 ||
  { cat "$work/info.out"; fail "info failed"; }
version=$(shark "$work/info.pcap" -Y 'kt84link.version' -T fields -e kt84link.version -e udp.srcport | head -1)
[ "$version" = $'3.7\t7000' ] || fail "the info reply from port 7000 reads '$version'"

# 3. A symbolic link at the path: refused before anything is sent, and what it points at is kept.
echo kept >"$work/elsewhere"
ln -s "$work/elsewhere" "$work/link.pcap"
code=0
"$flashgate" program --device 127.0.24.10 --pcap "$work/link.pcap" --trace "$work/fw.hex" >"$work/link.out" 2>&1 || code=$?
[ "$code" -eq 3 ] || fail "a symbolic link at --pcap exits $code, not 3"
grep -q 'symbolic link' "$work/link.out" || fail "the refusal does not say why: $(cat "$work/link.out")"
grep -q -- '-> ' "$work/link.out" && fail "something was sent before the refusal"
[ "$(cat "$work/elsewhere")" = kept ] || fail "the link's target was written"
# inspect sends nothing: a capture asked of it is refused, not made empty.
code=0
"$flashgate" inspect --pcap "$work/inspect.pcap" "$work/fw.hex" >"$work/inspect.out" 2>&1 || code=$?
[ "$code" -eq 3 ] && [ ! -e "$work/inspect.pcap" ] || fail "inspect --pcap exits $code: $(cat "$work/inspect.out")"
echo "ok: $packets packets, $program_seen program requests, verify CRC $crc_seen, range $range"
