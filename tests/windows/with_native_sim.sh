#!/usr/bin/env bash
# Runs a Windows test program under Wine against native simulators on loopback:
#   krdx-sim --port 0 --card id --server-port 0   reader on TCP and the security-module
#                                                  server -> KRDX_PEER_READER, KRDX_PEER_SERVER
#   krdx-sim --pty --card id                      reader behind a pseudo-terminal, mapped to
#                                                  COM_NAME in the prefix -> KRDX_PEER_COM
# The prefix is this test's own: mapping the port means restarting its wineserver.
# KRDX_WINE_ARCH (i686 or x86_64) picks the loader, through scripts/wine-env.sh.
# Usage: with_native_sim.sh KRDX_SIM WINEPREFIX COM_NAME PROGRAM [ARGS...]
set -euo pipefail
source "$(dirname "$0")/../../scripts/wine-env.sh"
sim=$1
prefix=$2
com=$3
shift 3
arch=${KRDX_WINE_ARCH:?i686 or x86_64}
if [ "$arch" = i686 ]; then
  krdx_i386_probe
  if [ "$KRDX_I386_RUNS" != yes ]; then
    echo "no 32-bit Windows program runs on this machine: $KRDX_I386_WHY" >&2
    exit 126
  fi
fi
krdx_wine_use "$arch" "$prefix"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  krdx_wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts krdx-sim with the given arguments and waits for its `lines` address lines.
start_sim() {
  local name=$1 lines=$2
  shift 2
  "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/$name.out")" -ge "$lines" ] && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "krdx-sim $* did not start:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

start_sim tcp 2 --port 0 --card id --server-port 0
KRDX_PEER_READER=$(sed -n 1p "$work/tcp.out")
KRDX_PEER_SERVER=$(sed -n 2p "$work/tcp.out")
start_sim pty 1 --pty --card id
pts=$(sed -n 1p "$work/pty.out")
export KRDX_PEER_READER KRDX_PEER_SERVER KRDX_PEER_COM=$com

# The prefix's mount manager creates dosdevices/comN from HKLM\Software\Wine\Ports when
# its wineserver starts, so the mapping needs a fresh wineserver.
[ -f "$WINEPREFIX/system.reg" ] || krdx_wine_prefix
krdx_wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "$pts" /f >/dev/null 2>&1
krdx_wineserver -k >/dev/null 2>&1 || true
# Started here so that it keeps away from the test's output (it dumps its objects when killed).
krdx_wineserver -p5 >/dev/null 2>&1
echo "reader $KRDX_PEER_READER, server $KRDX_PEER_SERVER, $com -> $pts"

status=0
krdx_wine "$@" || status=$?
if [ "$status" != 0 ]; then
  echo "--- krdx-sim (tcp) said:" >&2
  cat "$work/tcp.err" >&2
  echo "--- krdx-sim (pty) said:" >&2
  cat "$work/pty.err" >&2
fi
exit "$status"
