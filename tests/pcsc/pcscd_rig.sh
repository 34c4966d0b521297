# Sourced by the PC/SC end-to-end test and benchmark: simulated readers and a pcscd of
# their own, all stopped by their process ids when the caller exits, whatever happens.
#
# pcscd 1.9 listens on the fixed socket /run/pcscd/pcscd.comm, so the daemon runs in a
# private mount namespace whose /run is a scratch folder; clients reach it through
# PCSCLITE_CSOCK_NAME. Nothing of a pcscd that already runs on this machine is touched.
#
#   rig_init                    checks what is needed (exit 77 when this machine cannot)
#   rig_start_sim OUT ARGS...   krdx-sim ARGS, its stdout to OUT; its pid in $rig_last_pid
#   rig_start_pcscd CONF        pcscd with CONF as its reader.conf.d file
#   KRDX_SIM                    the krdx-sim program
#   KRDX_PCSCD_PRELOAD          libraries pcscd must load first (the sanitizer runtimes)
#   RIG_DRIVERS_DIR             a folder pcscd sees as /usr/lib/pcsc/drivers (its bundles)

rig_skip() { echo "SKIPPED: $*"; exit 77; }
rig_fail() { echo "FAILED: $*" >&2; exit 1; }

rig_init() {
  command -v pcscd >/dev/null || rig_skip "pcscd is not installed"
  [[ $(id -u) -eq 0 ]] || rig_skip "a pcscd of the test's own needs root (its private /run)"
  unshare --mount --propagation private true 2>/dev/null || rig_skip "no private mount namespace here"
  rig_scratch=$(mktemp -d "${TMPDIR:-/tmp}/krdx-pcscd.XXXXXX")
  rig_pids=()
  rig_passed=0
  trap rig_cleanup EXIT
}

rig_cleanup() {
  local pid
  # Programs the caller started itself leave their pids in this file.
  if [[ -s $rig_scratch/more.pids ]]; then
    while read -r pid; do rig_pids+=("$pid"); done <"$rig_scratch/more.pids"
  fi
  for pid in "${rig_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${rig_pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [[ $rig_passed -ne 1 && -f $rig_scratch/pcscd.log ]]; then
    echo "--- pcscd log (last lines)"; tail -n 40 "$rig_scratch/pcscd.log"
  fi
  rm -rf "$rig_scratch"
}

rig_start_sim() {
  local out=$1; shift
  "$KRDX_SIM" "$@" >"$out" 2>>"$rig_scratch/sim.err" &
  rig_last_pid=$!
  rig_pids+=("$rig_last_pid")
  for _ in $(seq 100); do
    [[ -s $out ]] && return 0
    sleep 0.05
  done
  rig_fail "krdx-sim $* printed no address"
}

rig_start_pcscd() {
  mkdir -p "$rig_scratch/conf" "$rig_scratch/run"
  printf '%s\n' "$1" >"$rig_scratch/conf/krdx"
  local socket=$rig_scratch/run/pcscd/pcscd.comm
  [[ -e $socket ]] && rig_fail "a pcscd already listens on $socket"
  env ${KRDX_PCSCD_PRELOAD:+LD_PRELOAD="$KRDX_PCSCD_PRELOAD"} ASAN_OPTIONS=detect_leaks=0 \
    unshare --mount --propagation private -- \
    sh -c 'mount --bind "$1" /run &&
           { [ -z "$3" ] || mount --bind "$3" /usr/lib/pcsc/drivers; } &&
           exec pcscd --foreground --debug -c "$2"' sh \
    "$rig_scratch/run" "$rig_scratch/conf" "${RIG_DRIVERS_DIR:-}" >"$rig_scratch/pcscd.log" 2>&1 &
  rig_pids+=($!)
  for _ in $(seq 100); do
    [[ -S $socket ]] && break
    sleep 0.05
  done
  [[ -S $socket ]] || rig_fail "pcscd did not open $socket"
  export PCSCLITE_CSOCK_NAME=$socket
}
