# Sourced by the PC/SC end-to-end test and benchmark: simulated readers and a pcscd of
# their own, all stopped by their process ids when the caller exits, whatever happens.
#
# pcscd 1.9 listens on the fixed socket /run/pcscd/pcscd.comm, so the daemon runs in a
# private mount namespace whose /run is a scratch folder; clients reach it through
# PCSCLITE_CSOCK_NAME. Nothing of a pcscd that already runs on this machine is touched.
# Where no mount namespace can be made (a container without the right), pcscd gets a
# listening socket of the rig's own as systemd would hand it over; it then still writes
# /run/pcscd/pcscd.pid, so the rig refuses to start while any other pcscd runs.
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
  rig_private_run=0
  if [[ -z ${RIG_NO_NAMESPACE:-} ]] && unshare --mount --propagation private true 2>/dev/null; then
    rig_private_run=1
  fi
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
  [[ ${rig_made_run_dir:-0} -eq 1 ]] && rmdir /run/pcscd 2>/dev/null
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
  if [[ $rig_private_run -eq 1 ]]; then
    rig_socket=$rig_scratch/run/pcscd/pcscd.comm
    [[ -e $rig_socket ]] && rig_fail "a pcscd already listens on $rig_socket"
    rig_exec_pcscd unshare --mount --propagation private -- \
      sh -c 'mount --bind "$1" /run &&
             { [ -z "$3" ] || mount --bind "$3" /usr/lib/pcsc/drivers; } &&
             exec pcscd --foreground --debug -c "$2"' sh \
      "$rig_scratch/run" "$rig_scratch/conf" "${RIG_DRIVERS_DIR:-}"
  else
    [[ -z ${RIG_DRIVERS_DIR:-} ]] || rig_skip "no mount namespace to show pcscd another driver folder"
    local running
    running=$(pgrep -x pcscd | tr '\n' ' ')
    [[ -z $running ]] && [[ ! -e /run/pcscd/pcscd.comm ]] \
      || rig_fail "a pcscd already runs on this machine (pid ${running:-?}, /run/pcscd); not touching it"
    rig_socket=$rig_scratch/run/pcscd.comm
    [[ -d /run/pcscd ]] || rig_made_run_dir=1  # pcscd makes it for its pid file
    rig_exec_pcscd /usr/bin/python3 -c '
import os, socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(64)
os.dup2(listener.fileno(), 3)  # the first descriptor systemd hands over
os.environ.update(LISTEN_FDS="1", LISTEN_PID=str(os.getpid()))
os.execvp("pcscd", ["pcscd", "--foreground", "--debug", "-c", sys.argv[2]])
' "$rig_socket" "$rig_scratch/conf"
  fi
  for _ in $(seq 100); do
    [[ -S $rig_socket ]] && break
    sleep 0.05
  done
  [[ -S $rig_socket ]] || rig_fail "pcscd did not open $rig_socket"
  export PCSCLITE_CSOCK_NAME=$rig_socket
}

# Runs COMMAND... in the background as pcscd (it ends in an exec of pcscd, keeping its pid).
rig_exec_pcscd() {
  env ${KRDX_PCSCD_PRELOAD:+LD_PRELOAD="$KRDX_PCSCD_PRELOAD"} ASAN_OPTIONS=detect_leaks=0 \
    "$@" >"$rig_scratch/pcscd.log" 2>&1 &
  rig_pids+=($!)
}
