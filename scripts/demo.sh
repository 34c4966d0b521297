#!/usr/bin/env bash
# The main job on the built-in simulators: start a simulated reader with the sample identity
# card on its field and a simulated security-module server, then read the card with krdx;
# at the end start the web service (krdx serve) on the same reader and print its page's
# address.
#
#   scripts/demo.sh            the service is stopped again at once
#   scripts/demo.sh --serve    the service and the simulator keep running until Ctrl-C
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

scripts/install-deps.sh
build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKRDX_BUILD_TESTS=OFF -DKRDX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target krdx krdx-sim >/dev/null

reader_port=${KRDX_DEMO_READER_PORT:-12345}
server_port=${KRDX_DEMO_SERVER_PORT:-7100}
out=demo-output
card=${KRDX_DEMO_CARD:-id}
krdx=$build/tools/krdx/krdx
sim=$build/sim/krdx-sim

echo "Starting krdx-sim: a reader holding the sample identity card ($card) and a Type A card" \
     "on 127.0.0.1:$reader_port, and a security-module server on 127.0.0.1:$server_port"
"$sim" --card "$card" --card a --port "$reader_port" --server-port "$server_port" >"$build/sim.log" 2>&1 &
sim_pid=$!
serve_pid=
stop_all() {
  [ -n "$serve_pid" ] && { kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null || true; }
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
}
trap stop_all EXIT

# The simulator prints one address line per role once it listens.
for _ in $(seq 100); do
  [ "$(wc -l <"$build/sim.log")" -ge 2 ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$build/sim.log" >&2; exit 1; }
  sleep 0.05
done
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
serve_port=${KRDX_DEMO_SERVE_PORT:-18088}
echo "\$ krdx serve --server 127.0.0.1:$server_port --listen 127.0.0.1:$serve_port ${link[*]}"
"$krdx" serve --server "127.0.0.1:$server_port" --listen "127.0.0.1:$serve_port" "${link[@]}" \
  >"$build/serve.out" 2>"$build/serve.log" &
serve_pid=$!
for _ in $(seq 100); do
  [ -s "$build/serve.out" ] && break
  kill -0 "$serve_pid" 2>/dev/null || { cat "$build/serve.log" >&2; exit 1; }
  sleep 0.05
done
echo "The card reader's page: $(head -n 1 "$build/serve.out")"
if $keep_serving; then
  echo "Open it in a browser on this computer; Ctrl-C stops the service and the simulator."
  wait "$serve_pid" || true
else
  echo "(stopped again; 'scripts/demo.sh --serve' leaves it running)"
fi
