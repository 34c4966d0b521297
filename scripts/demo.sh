#!/usr/bin/env bash
# The main job on the built-in simulators: start a simulated reader with the sample identity
# card on its field and a simulated security-module server, then read the card with krdx;
# at the end start the web service (krdx serve) on the same reader and print its page's
# address.
#
#   scripts/demo.sh            the service is stopped again at once
#   scripts/demo.sh --serve    the service and the simulator keep running until Ctrl-C
#
# Ports: 12345 (reader), 7100 (server) and 18088 (the page), or free ones when those are
# taken; KRDX_DEMO_READER_PORT, KRDX_DEMO_SERVER_PORT and KRDX_DEMO_SERVE_PORT choose them.
#
# KRDX_DEMO_CARD picks the identity card (krdx-sim --card; invented data on each): id, the
# resident card (default); id:J, a residence permit of Hong Kong, Macao and Taiwan residents;
# id:I, a foreign permanent resident ID card; id:expired, a resident card past its validity.
set -euo pipefail
cd "$(dirname "$0")/.."

keep_serving=false
case "${1:-}" in
  --serve) keep_serving=true ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--serve]" >&2; exit 2 ;;
esac

# KRDX_DEMO_PROGRAMS: a build folder that holds krdx and krdx-sim already (the tests use
# their own); nothing is installed or built then.
build=${KRDX_DEMO_PROGRAMS:-build/demo}
if [ -z "${KRDX_DEMO_PROGRAMS:-}" ]; then
  scripts/install-deps.sh --demo
  mkdir -p "$build"
  echo "Building krdx and krdx-sim in $build (a few minutes the first time)..."
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKRDX_BUILD_TESTS=OFF -DKRDX_BUILD_BENCHMARKS=OFF \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
  # Only the two programs the demo runs; the build's own progress lines show how far it is.
  { cmake --build "$build" -j "$(nproc)" --target krdx krdx-sim 2>&1; echo "build exit $?"; } |
    tee "$build/build.log" | grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' |
    sed -u 's/^/  /' || true
  if ! tail -n 1 "$build/build.log" | grep -qx "build exit 0"; then
    echo "the build failed; its output:" >&2
    cat "$build/build.log" >&2
    exit 1
  fi
  echo
fi
logs=$(mktemp -d)

# A port that is taken already (another simulator, another program) is swapped for a free
# one unless the environment names it: KRDX_DEMO_READER_PORT, KRDX_DEMO_SERVER_PORT and
# KRDX_DEMO_SERVE_PORT.
port_or_free() {  # preferred port, variable's name
  local given=${!2:-}
  if [ -n "$given" ]; then
    echo "$given"
  elif (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    echo "port $1 is in use: taking a free one (set $2 to choose)" >&2
    echo 0
  else
    echo "$1"
  fi
}
reader_port=$(port_or_free 12345 KRDX_DEMO_READER_PORT)
server_port=$(port_or_free 7100 KRDX_DEMO_SERVER_PORT)
serve_port=$(port_or_free 18088 KRDX_DEMO_SERVE_PORT)
out=${KRDX_DEMO_OUT:-demo-output}
card=${KRDX_DEMO_CARD:-id}
krdx=$build/tools/krdx/krdx
sim=$build/sim/krdx-sim

echo "Starting krdx-sim: a reader holding the sample identity card ($card) and a Type A card," \
     "and a security-module server"
"$sim" --card "$card" --card a --port "$reader_port" --server-port "$server_port" >"$logs/sim.log" 2>&1 &
sim_pid=$!
serve_pid=
stop_all() {
  [ -n "$serve_pid" ] && { kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null || true; }
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
  rm -rf "$logs"
}
trap stop_all EXIT

# The simulator prints one address line per role once it listens: the reader's, the server's.
for _ in $(seq 100); do
  [ "$(grep -c '^127\.0\.0\.1:' "$logs/sim.log")" -ge 2 ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$logs/sim.log" >&2
    echo "krdx-sim did not start; choose other ports with KRDX_DEMO_READER_PORT and" \
         "KRDX_DEMO_SERVER_PORT" >&2
    exit 1
  fi
  sleep 0.05
done
reader_port=$(grep '^127\.0\.0\.1:' "$logs/sim.log" | sed -n 1p | cut -d: -f2)
server_port=$(grep '^127\.0\.0\.1:' "$logs/sim.log" | sed -n 2p | cut -d: -f2)
echo "reader on 127.0.0.1:$reader_port, security-module server on 127.0.0.1:$server_port"
echo

link=(--port 127.0.0.1 --vid "$reader_port")
echo "\$ krdx info ${link[*]}"
"$krdx" info "${link[@]}"
echo
echo "\$ krdx scan ${link[*]}"
"$krdx" scan "${link[@]}"
echo
echo "\$ krdx id-read --server 127.0.0.1:$server_port --out $out ${link[*]}"
"$krdx" id-read --server "127.0.0.1:$server_port" --out "$out" "${link[@]}"
echo
echo "The photo is in $out/photo.jpg (the card's WLT photo in $out/photo.wlt, its text record in $out/text.bin)."

echo
echo "\$ krdx serve --server 127.0.0.1:$server_port --listen 127.0.0.1:$serve_port ${link[*]}"
"$krdx" serve --server "127.0.0.1:$server_port" --listen "127.0.0.1:$serve_port" "${link[@]}" \
  >"$logs/serve.out" 2>"$logs/serve.log" &
serve_pid=$!
for _ in $(seq 100); do
  [ -s "$logs/serve.out" ] && break
  kill -0 "$serve_pid" 2>/dev/null || {
    cat "$logs/serve.log" >&2
    echo "krdx serve did not start; choose another port with KRDX_DEMO_SERVE_PORT" >&2
    exit 1
  }
  sleep 0.05
done
echo "The card reader's page: $(head -n 1 "$logs/serve.out")"
if $keep_serving; then
  echo "Open it in a browser on this computer; Ctrl-C stops the service and the simulator."
  wait "$serve_pid" || true
else
  echo "(stopped again; 'scripts/demo.sh --serve' leaves it running)"
fi
