#!/usr/bin/env bash
# The driver inside a real pcscd: this test's own daemon, with a reader.conf.d folder of
# its own pointing at two simulated readers (one over TCP, one on a pseudo-terminal), and
# real PC/SC clients (pyscard, pcsc_scan, opensc-tool) talking to it.
#
# pcscd 1.9 listens on the fixed socket /run/pcscd/pcscd.comm, so the daemon runs in a
# private mount namespace whose /run is a folder of this test; clients reach it through
# PCSCLITE_CSOCK_NAME. Nothing of a pcscd that already runs on this machine is touched.
#
# usage: pcscd_end_to_end.sh DRIVER KRDX_SIM CLIENT_PY
#   KRDX_PCSCD_PRELOAD  libraries pcscd must load first (the sanitizer runtimes)
set -uo pipefail
driver=$1 sim=$2 client=$3
python=/usr/bin/python3  # Debian's interpreter, the one python3-pyscard is for

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

command -v pcscd >/dev/null || skip "pcscd is not installed"
"$python" -c 'import smartcard' 2>/dev/null || skip "python3-pyscard is not installed"
[[ $(id -u) -eq 0 ]] || skip "a pcscd of the test's own needs root (its private /run)"
unshare --mount --propagation private true 2>/dev/null || skip "no private mount namespace here"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/krdx-pcscd.XXXXXX")
pids=()
cleanup() {
  local pid
  # The client restarts the network simulator and leaves the new one's pid here.
  [[ -s $scratch/restarted-sim.pid ]] && pids+=("$(cat "$scratch/restarted-sim.pid")")
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [[ ${failed:-1} -ne 0 && -f $scratch/pcscd.log ]]; then
    echo "--- pcscd log (last lines)"; tail -n 60 "$scratch/pcscd.log"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Starts krdx-sim with the given options; its first stdout line goes to $1.
start_sim() {
  local out=$1; shift
  "$sim" "$@" >"$out" 2>>"$scratch/sim.err" &
  pids+=($!)
  last_sim=$!
  for _ in $(seq 100); do
    [[ -s $out ]] && return 0
    sleep 0.05
  done
  fail "krdx-sim $* printed no address"
}

start_sim "$scratch/tcp.out" --port 0 --card cpu --control-port 0
tcp_sim=$last_sim
sleep 0.2
tcp=$(head -n1 "$scratch/tcp.out")
control=$(sed -n 's/^control //p' "$scratch/tcp.out")
[[ -n $control ]] || fail "krdx-sim printed no control address"
start_sim "$scratch/pty.out" --pty --card a
pty=$(head -n1 "$scratch/pty.out")

mkdir -p "$scratch/conf" "$scratch/run"
cat >"$scratch/conf/krdx" <<EOF
FRIENDLYNAME "KRDX network"
DEVICENAME   tcp:$tcp
LIBPATH      $driver

FRIENDLYNAME "KRDX serial"
DEVICENAME   $pty
LIBPATH      $driver
EOF

socket=$scratch/run/pcscd/pcscd.comm
[[ -e $socket ]] && fail "a pcscd already listens on $socket"
env ${KRDX_PCSCD_PRELOAD:+LD_PRELOAD="$KRDX_PCSCD_PRELOAD"} ASAN_OPTIONS=detect_leaks=0 \
  unshare --mount --propagation private -- \
  sh -c 'mount --bind "$1" /run && exec pcscd --foreground --debug -c "$2"' sh \
  "$scratch/run" "$scratch/conf" >"$scratch/pcscd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -S $socket ]] && break
  sleep 0.05
done
[[ -S $socket ]] || fail "pcscd did not open $socket"
export PCSCLITE_CSOCK_NAME=$socket

failed=1
KRDX_SIM="$sim" KRDX_SIM_TCP="$tcp" KRDX_SIM_CONTROL="$control" KRDX_SIM_PID="$tcp_sim" \
  KRDX_SCRATCH="$scratch" "$python" "$client" || fail "PC/SC client checks"

echo "-- pcsc_scan"
timeout 20 pcsc_scan -t 2 -n >"$scratch/scan.log" 2>&1
cat "$scratch/scan.log" | tr -d '\r' | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$scratch/scan.txt"
grep -q "KRDX network" "$scratch/scan.txt" || { cat "$scratch/scan.txt"; fail "pcsc_scan does not list the network reader"; }
grep -q "3B 80 80 01 01" "$scratch/scan.txt" || { cat "$scratch/scan.txt"; fail "pcsc_scan shows no CPU card ATR"; }

echo "-- opensc-tool"
readers=$(timeout 20 opensc-tool --list-readers 2>&1) || { echo "$readers"; fail "opensc-tool --list-readers"; }
echo "$readers"
grep -q "KRDX network" <<<"$readers" || fail "opensc-tool does not list the network reader"
grep -q "KRDX serial" <<<"$readers" || fail "opensc-tool does not list the serial reader"
atr=$(timeout 20 opensc-tool --reader 0 --atr 2>&1) || { echo "$atr"; fail "opensc-tool --atr"; }
echo "$atr"
grep -qi "3b:80:80:01:01" <<<"$atr" || fail "opensc-tool shows another ATR"

failed=0
echo "pcscd end to end: passed"
