#!/usr/bin/env bash
# Builds Release and runs every Google Benchmark program of the project (bench/*.cpp, one
# program bench_<name> each), then writes a short Markdown table of the results to
# <build>/bench-report.md and prints it.
#
#   scripts/bench.sh [extra benchmark flags, e.g. --benchmark_filter=Decode]
#   KRDX_BENCH_BUILD_DIR   build directory (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRDX_BENCH_BUILD_DIR:-build/bench}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKRDX_BUILD_TESTS=OFF \
  -DKRDX_BUILD_BENCHMARKS=ON >/dev/null

programs=()
for source in bench/*.cpp; do
  programs+=("bench_$(basename "$source" .cpp)")
done
((${#programs[@]})) || { echo "no benchmark programs in bench/" >&2; exit 1; }
# A program whose dependencies this machine lacks is left out of the build, not an error.
cmake --build "$build" -j "$jobs" --target "${programs[@]}" >&2 || true

results="$build/bench-results"
mkdir -p "$results"
rm -f "$results"/*.json
ran=0
for p in "${programs[@]}"; do
  binary="$build/bench/$p"
  if [ ! -x "$binary" ]; then
    echo "-- $p: not built here, skipped" >&2
    continue
  fi
  echo "-- $p" >&2
  "$binary" --benchmark_out="$results/$p.json" --benchmark_out_format=json \
    --benchmark_format=console "$@" >&2
  ran=$((ran + 1))
done
((ran)) || { echo "no benchmark program could be built" >&2; exit 1; }

python3 - "$results" "$build/bench-report.md" <<'PY'
import json, pathlib, platform, sys

results, report = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
STANDARD = {"family_index", "per_family_instance_index", "repetitions", "repetition_index",
            "threads", "iterations", "real_time", "cpu_time", "bytes_per_second",
            "items_per_second"}
SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

def duration(value, unit):
    seconds = value * SCALE.get(unit, 1e-9)
    for name, size in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= size:
            return f"{seconds / size:.3g} {name}"
    return f"{seconds / 1e-9:.3g} ns"

rows, skipped, context = [], [], None
for path in sorted(results.glob("*.json")):
    data = json.loads(path.read_text())
    context = context or data.get("context", {})
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
            continue
        # Benchmarks that need a set-up of their own (scripts/bench-pcsc.sh) skip here.
        if b.get("error_occurred"):
            skipped.append(f"{path.stem} {b['name']}: {b.get('error_message', '')}")
            continue
        rate = ""
        if "bytes_per_second" in b:
            rate = f"{b['bytes_per_second'] / 1e6:.3g} MB/s"
        elif "items_per_second" in b:
            rate = f"{b['items_per_second']:.4g} items/s"
        counters = ", ".join(f"{k} {b[k]:.4g}" for k in sorted(b)
                             if k not in STANDARD and isinstance(b[k], (int, float)))
        rows.append((path.stem, b["name"], duration(b["real_time"], b["time_unit"]),
                     duration(b["cpu_time"], b["time_unit"]), str(b.get("iterations", "")),
                     rate, counters))

lines = ["# Benchmark report", ""]
if context:
    lines.append(f"{platform.node()}: {context.get('num_cpus', '?')} CPUs at "
                 f"{context.get('mhz_per_cpu', '?')} MHz, {context.get('date', '')}, "
                 f"Google Benchmark library built as {context.get('library_build_type', '?')}; "
                 f"the project built Release.")
    lines.append("")
lines.append("| Program | Benchmark | Wall time | CPU time | Iterations | Rate | Counters |")
lines.append("|---|---|---|---|---|---|---|")
for r in rows:
    lines.append("| " + " | ".join(r) + " |")
if skipped:
    lines += ["", "Skipped:"] + [f"- {s}" for s in skipped]
report.write_text("\n".join(lines) + "\n")
print("\n".join(lines))
PY
echo >&2
echo "report: $build/bench-report.md" >&2
