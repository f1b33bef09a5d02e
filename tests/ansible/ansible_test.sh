#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# examples/ansible/flash.yml against two stations on this machine (ansible_connection=local),
# each with its own rack of simulated devices on loopback addresses and its own history file:
# both summaries come back and the roll-up counts them; then a canary station whose units all
# fail stops the rollout before the next station is touched; then rollouts that cannot run
# (no flashgate, no firmware) count no unit of an earlier run, and name why.
# Usage: ansible_test.sh BUILD_DIR SOURCE_DIR. Exits 77 (skipped) when ansible-playbook is missing.
set -euo pipefail
build=$1
source=$2
if ! command -v ansible-playbook >/dev/null 2>&1; then
  echo "SKIP: ansible-playbook is not installed (scripts/setup installs ansible-core)"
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
field() {  # FILE EXPRESSION: a field of the JSON object in FILE, as Python prints it
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"
}

for host in 1 2 3; do
  "$build/src/flashgate-sim" --address "127.0.12.$host" --boot-delay 50 >/dev/null 2>&1 &
  sims+=($!)
done
sleep 0.3
"$build/examples/make-sample-firmware" "$work/release-7.hex"
printf '# rack A\n127.0.12.1  SN-A1\n127.0.12.2  SN-A2\n' >"$work/rack-a.txt"
printf '127.0.12.3  SN-B1\n' >"$work/rack-b.txt"
printf '# nothing answers here\n127.0.12.21  SN-C1\n127.0.12.22  SN-C2\n' >"$work/rack-c.txt"

export ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" ANSIBLE_NOCOLOR=1
export ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
common="ansible_connection=local flashgate=$build/src/cli/flashgate"

inventory() {  # the stations, in rollout order: NAME:RACK ...
  echo "[stations]"
  for station in "$@"; do
    name=${station%%:*}
    rack=${station#*:}
    echo "$name $common devices_file=$work/rack-$rack.txt history_file=$work/$name.sqlite station_dir=$work/stations/$name"
  done
}

# 1. Two stations, every unit verifies.
inventory station-a:a station-b:b >"$work/line.ini"
ansible-playbook -i "$work/line.ini" "$source/examples/ansible/flash.yml" \
  -e "firmware=$work/release-7.hex" -e "results_dir=$work/results" >"$work/run1.log" 2>&1 ||
  { cat "$work/run1.log"; fail "the playbook failed for two good stations"; }
for name in station-a station-b; do
  [ -s "$work/results/$name.json" ] || fail "no summary came back from $name"
  [ -s "$work/results/$name-history.jsonl" ] || fail "no history export came back from $name"
done
[ "$(field "$work/results/station-a.json" 's["summary"]["succeeded"], s["summary"]["total"], s["station"]')" = "(2, 2, 'station-a')" ] ||
  fail "station-a: $(cat "$work/results/station-a.json")"
[ "$(field "$work/results/station-b.json" 's["summary"]["outcome"], s["summary"]["unit"]')" = "('verified', 'SN-B1')" ] ||
  fail "station-b: $(cat "$work/results/station-b.json")"
first_run=$(field "$work/results/station-a.json" 's["run"]')
[ "$(field "$work/results/station-b.json" 's["run"]')" = "$first_run" ] || fail "the stations name different runs"
grep -q "\"run\": *\"$first_run\"" "$work/results/station-a-history.jsonl" || fail "the export does not name its run"
[ "$(wc -l <"$work/results/station-a-history.jsonl")" -eq 2 ] || fail "station-a's export: $(cat "$work/results/station-a-history.jsonl")"
grep -Eq '"unit": ?"SN-B1"' "$work/results/station-b-history.jsonl" || fail "station-b's export lacks its unit"
grep -q 'stations 2, units 3, verified 3, failed 0' "$work/run1.log" || { cat "$work/run1.log"; fail "no roll-up of 2 stations"; }

# 1b. Run from another folder with relative paths: the firmware is read from there, and the
#     results land there, not beside the playbook.
mkdir -p "$work/operator"
cp "$work/release-7.hex" "$work/operator/fw.hex"
printf '[stations]\nstation-a %s devices_file=%s history_file=%s station_dir=%s\n' "$common" "$work/rack-a.txt" \
  "$work/operator/station-a.sqlite" "$work/operator/station" >"$work/operator.ini"
(cd "$work/operator" && ansible-playbook -i "$work/operator.ini" "$source/examples/ansible/flash.yml" \
  -e "firmware=fw.hex" -e "results_dir=out" >"$work/run1b.log" 2>&1) ||
  { cat "$work/run1b.log"; fail "the playbook failed with paths relative to the folder it ran in"; }
[ -s "$work/operator/out/station-a.json" ] || { cat "$work/run1b.log"; fail "the results did not land in the folder it ran in"; }
[ ! -e "$source/examples/ansible/out" ] || fail "results landed beside the playbook"
[ "$(field "$work/operator/out/station-a.json" 's["summary"]["succeeded"]')" = "2" ] ||
  fail "station-a from another folder: $(cat "$work/operator/out/station-a.json")"

# 2. A canary whose units all fail stops the rollout: the next station is never run.
inventory station-c:c station-a:a >"$work/canary.ini"
if ansible-playbook -i "$work/canary.ini" "$source/examples/ansible/flash.yml" \
  -e "firmware=$work/release-7.hex" -e "results_dir=$work/results2" -e '{"flashgate_options": ["--boot-wait", "1"]}' \
  >"$work/run2.log" 2>&1; then
  cat "$work/run2.log"
  fail "the playbook succeeded although the canary's units all failed"
fi
[ -s "$work/results2/station-c.json" ] || { cat "$work/run2.log"; fail "the failed canary sent no summary"; }
[ ! -e "$work/results2/station-a.json" ] || fail "the rollout went on past the failed canary"
grep -q 'stations 1, units 2, verified 0, failed 2: station-c 127.0.12.21 SN-C1 no_response; station-c 127.0.12.22 SN-C2 no_response' \
  "$work/run2.log" || { cat "$work/run2.log"; fail "the roll-up does not name the failed units"; }
[ "$(sqlite3 "$work/station-a.sqlite" 'SELECT count(*) FROM runs')" -eq 2 ] || fail "station-a ran again"
# 3. The same line again, where it cannot run: the roll-up speaks of this run only. With a wrong
#    flashgate path neither station verifies a unit, whatever the first run left in the results.
all_stations='{"rollout": ["100%"], "max_station_failures_percent": 100}'
for case in "flashgate=/nonexistent/flashgate" "firmware=$work/missing.hex"; do
  firmware="firmware=$work/release-7.hex"
  [ "${case%%=*}" = firmware ] && firmware=$case
  if ansible-playbook -i "$work/line.ini" "$source/examples/ansible/flash.yml" -e "$firmware" -e "$case" \
    -e "results_dir=$work/results" -e "$all_stations" >"$work/run3.log" 2>&1; then
    cat "$work/run3.log"
    fail "the playbook succeeded though no station could run ($case)"
  fi
  grep -q 'stations 2, units 0, verified 0, failed 2: station-a did not run: ' "$work/run3.log" ||
    { cat "$work/run3.log"; fail "the roll-up counted another run's units or named no reason ($case)"; }
  grep -q 'station-b did not run: ' "$work/run3.log" || { cat "$work/run3.log"; fail "station-b's reason is missing ($case)"; }
  [ ! -e "$work/results/station-a-history.jsonl" ] || fail "an export of the earlier run was left in the results ($case)"
done
grep -q 'did not run: Copy the firmware to the station' "$work/run3.log" || { cat "$work/run3.log"; fail "the missing firmware is not named"; }
# 3b. A line whose history server is down for the whole rollout: every unit verifies all the
#    same, each station's closing result says how many rows wait, the rollout goes on past the
#    canary, and the playbook ends with the stations' roll-up and says the line's could not be read.
ansible-playbook -i "$work/line.ini" "$source/examples/ansible/flash.yml" -e "firmware=$work/release-7.hex" \
  -e "results_dir=$work/results-down" -e "history_url='host=$work/no-server dbname=postgres user=flashgate'" \
  -e "controller_flashgate=$build/src/cli/flashgate" >"$work/run-down.log" 2>&1 ||
  { cat "$work/run-down.log"; fail "the playbook failed while the line's history was down, though every unit verified"; }
[ "$(field "$work/results-down/station-a.json" 's["summary"]["succeeded"], s["summary"]["line_history_unsent"] > 0')" = "(2, True)" ] ||
  fail "station-a while the server was down: $(cat "$work/results-down/station-a.json")"
[ -s "$work/results-down/station-b.json" ] || fail "the rollout stopped after the canary while the server was down"
grep -q "the line's history could not be read at " "$work/run-down.log" || { cat "$work/run-down.log"; fail "nothing said the line's history could not be read"; }
grep -Eq 'stations 2, units 3, verified 3, failed 0; [0-9]+ history rows wait at the stations' "$work/run-down.log" ||
  { cat "$work/run-down.log"; fail "no stations' roll-up with the rows that wait"; }
# 4. A line with a history of its own (a PostgreSQL server of the test's, on a Unix socket in a
#    folder of its own; as the postgres user where the test runs as root): both stations send
#    their rows there, and the line's roll-up on the controller names every unit of this run.
pg_bin=/usr/lib/postgresql/15/bin
if [ -x "$pg_bin/initdb" ]; then
  pg=$(mktemp -d /tmp/flashgate-pg-XXXXXX)
  as_pg=()
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$pg"; as_pg=(runuser -u postgres --); fi
  "${as_pg[@]}" "$pg_bin/initdb" -D "$pg/data" -A trust -U flashgate --no-sync --no-locale -E UTF8 >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log"; fail "initdb failed"; }
  "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/server.log" -w -t 90 \
    -o "-k $pg -c listen_addresses='' -c fsync=off" start >/dev/null || fail "the PostgreSQL server did not start"
  stop_pg() { "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$pg/data" -w -m immediate stop >/dev/null 2>&1 || true; rm -rf "$pg"; }
  trap 'stop_pg; cleanup' EXIT
  url="host=$pg dbname=postgres user=flashgate"
  ansible-playbook -i "$work/line.ini" "$source/examples/ansible/flash.yml" -e "firmware=$work/release-7.hex" \
    -e "results_dir=$work/results4" -e "history_url='$url'" -e "controller_flashgate=$build/src/cli/flashgate" \
    >"$work/run4.log" 2>&1 || { cat "$work/run4.log"; fail "the playbook failed with a line's history"; }
  for unit in SN-A1 SN-A2 SN-B1; do
    grep -q "$unit .* verified" "$work/run4.log" || { cat "$work/run4.log"; fail "the line's roll-up does not name $unit"; }
  done
  # Every row of both stations, the first run's too, once each.
  local_rows=$(( $(sqlite3 "$work/station-a.sqlite" 'SELECT count(*) FROM runs') + $(sqlite3 "$work/station-b.sqlite" 'SELECT count(*) FROM runs') ))
  central_rows=$("$build/src/cli/flashgate" history --central --json --history-url "$url" | wc -l)
  [ "$central_rows" -eq "$local_rows" ] || fail "the line's history holds $central_rows rows, the stations $local_rows"
else
  echo "no PostgreSQL server here ($pg_bin): the line's history part is left out"
fi
echo "PASS: two stations flashed and summarised; a failed canary stopped the rollout; a line that cannot run counts nothing old; a line history that is down costs no verified unit; a line's history holds every unit"
