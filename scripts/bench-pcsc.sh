#!/usr/bin/env bash
# APDUs per second through pcscd and the PC/SC driver against the library's own calls,
# over the same simulated reader on TCP loopback (bench/pcsc_transmit.cpp). Builds
# Release, starts krdx-sim and a pcscd of its own (tests/pcsc/pcscd_rig.sh: needs root),
# runs both benchmarks and prints what the driver and the daemon add.
#
#   scripts/bench-pcsc.sh
#   KRDX_BENCH_BUILD_DIR   build directory (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRDX_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKRDX_BUILD_TESTS=OFF \
  -DKRDX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_pcsc_transmit ifd-krdx krdx-sim >&2

export KRDX_SIM=$build/sim/krdx-sim
source tests/pcsc/pcscd_rig.sh
rig_init
rig_start_sim "$rig_scratch/sim.out" --port 0 --card cpu
sim=$(head -n1 "$rig_scratch/sim.out")
bench=$build/bench/bench_pcsc_transmit
# The library's own calls first, alone on the simulator, then the same card through pcscd.
KRDX_BENCH_SIM=$sim "$bench" --benchmark_filter=Direct --benchmark_format=json \
  --benchmark_out="$rig_scratch/direct.json" >/dev/null
rig_start_pcscd "FRIENDLYNAME \"KRDX bench\"
DEVICENAME   tcp:$sim
LIBPATH      $PWD/$build/pcsc/libifd-krdx.so"
sleep 1  # pcscd's first presence checks
KRDX_BENCH_READER="KRDX bench 00 00" "$bench" --benchmark_filter=Pcscd --benchmark_format=json \
  --benchmark_out="$rig_scratch/pcscd.json" >/dev/null
rig_passed=1
python3 - "$rig_scratch/direct.json" "$rig_scratch/pcscd.json" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for path in sys.argv[1:] for b in json.load(open(path))["benchmarks"]}
for b in runs.values():
    if b.get("error_occurred"):
        sys.exit("%s: %s" % (b["name"], b.get("error_message")))
pcsc, direct = runs["BM_ApduThroughPcscd"], runs["BM_ApduDirect"]
added = (pcsc["real_time"] / direct["real_time"] - 1) * 100
print("| route | round trip | APDUs/s |")
print("|---|---|---|")
for name, b in (("pcscd + driver (SCardTransmit)", pcsc), ("library calls", direct)):
    print("| %s | %.3f ms | %.1f |" % (name, b["real_time"], b["apdus"]))
print("\nthe driver and pcscd add %.2f %% to a 4-byte APDU's round trip" % added)
PY
