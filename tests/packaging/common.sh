# Helpers shared by the packaging tests (sourced).
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

# A scratch folder removed on exit, and every background process started with start_sim.
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/krdx-packaging.XXXXXX")
SIM_PIDS=()
cleanup() {
  local pid
  for pid in "${SIM_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# start_sim COMMAND...: runs the simulator command on a free loopback port and sets
# SIM_HOST and SIM_PORT from the "HOST:PORT" line it prints.
start_sim() {
  local out="$SCRATCH/sim.$RANDOM.out"
  "$@" --port 0 >"$out" 2>"$out.err" &
  SIM_PIDS+=($!)
  local i line=""
  for i in $(seq 100); do
    line=$(head -n1 "$out" 2>/dev/null || true)
    [[ $line == *:* ]] && break
    sleep 0.05
  done
  [[ $line == *:* ]] || fail "simulator printed no address: $(cat "$out.err")"
  SIM_HOST=${line%%:*}
  SIM_PORT=${line##*:}
}

# Compiler flags the host programs need when the library was built with sanitizers.
host_cflags() { echo "${KRDX_HOST_CFLAGS:-}"; }
