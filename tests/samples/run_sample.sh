#!/usr/bin/env bash
# Runs one sample host program against krdx-sim on free loopback ports and compares what it
# prints with the simulator's data: the first lines exactly as SAMPLE_EXPECTATIONS prints
# them, then a JPEG and notifications from the identity read.
# Usage: run_sample.sh KRDX_SIM SAMPLE_EXPECTATIONS COMMAND [ARGS...]
#   COMMAND ARGS READER_HOST READER_PORT SERVER_HOST SERVER_PORT is what runs.
# KRDX_SAMPLE_CARD names the identity card's kind (krdx-sim --card; "id" unless set).
set -euo pipefail
sim=$1 expectations=$2
shift 2

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

card=${KRDX_SAMPLE_CARD:-id}
"$sim" --port 0 --card a --card "$card" --server-port 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
reader=$(sed -n 1p "$work/sim.out")
server=$(sed -n 2p "$work/sim.out")
if [ -z "$server" ]; then
  echo "krdx-sim did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

"$expectations" "$card" >"$work/expected"
status=0
"$@" "${reader%:*}" "${reader##*:}" "${server%:*}" "${server##*:}" >"$work/actual" || status=$?
cat "$work/actual"
[ "$status" = 0 ] || { echo "the sample failed with status $status" >&2; exit 1; }

lines=$(wc -l <"$work/expected")
if ! diff <(cat "$work/expected") <(head -n "$lines" "$work/actual"); then
  echo "the sample's output differs from the simulator's data (< expected, > printed)" >&2
  exit 1
fi
grep -Eq '^photo: [1-9][0-9]* bytes of JPEG$' "$work/actual" || { echo "no JPEG reported" >&2; exit 1; }
grep -Eq '^notified after [1-9][0-9]* card commands$' "$work/actual" ||
  { echo "the identity read's callback was not called" >&2; exit 1; }
echo "sample output matches the simulator's data"
