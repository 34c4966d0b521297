#!/usr/bin/env bash
# Line and branch coverage of the driver library: builds with clang's source-based coverage
# (build/coverage), runs the test suite and replays every fuzz corpus and regression input,
# then prints a table per folder of the library and writes the per-file report beside it
# (build/coverage/report.txt; HTML in build/coverage/html).
#
#   scripts/coverage.sh
#   KRDX_COVERAGE_BUILD_DIR   build directory (default build/coverage)
#   KRDX_JOBS                 build and test jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KRDX_COVERAGE_BUILD_DIR:-build/coverage}
jobs=${KRDX_JOBS:-$(nproc)}
profiles="$PWD/$build/profiles"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g0" -DCMAKE_C_FLAGS_DEBUG="-O1 -g0" \
  -DKRDX_COVERAGE=ON -DKRDX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$profiles"
mkdir -p "$profiles"
# %p: one file per process (tests start simulator and CLI programs); %m merges runs of one binary.
export LLVM_PROFILE_FILE="$profiles/%p-%m.profraw"
(cd "$build" && ctest -j "$jobs" --output-on-failure) || echo "coverage: some tests failed; counting what ran" >&2
for replay in "$build"/fuzz/replay_*; do
  t=${replay##*/replay_}
  "$replay" fuzz/corpus/"$t" $( [ -d fuzz/regressions/"$t" ] && echo fuzz/regressions/"$t") >/dev/null
done

llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$build/merged.profdata"
objects=()
for binary in "$build"/tests/*_tests "$build"/fuzz/replay_* "$build"/tools/krdx/krdx; do
  [ -x "$binary" ] && objects+=(-object "$binary")
done
library_sources=(api reader transport card identity photo common platform)
ignore='(tests|sim|tools|fuzz|bench|bindings|usr)/'
llvm-cov-14 report "${objects[@]:1}" -instr-profile="$build/merged.profdata" \
  -ignore-filename-regex="$ignore" >"$build/report.txt"
llvm-cov-14 show "${objects[@]:1}" -instr-profile="$build/merged.profdata" \
  -ignore-filename-regex="$ignore" -format=html -output-dir="$build/html" >/dev/null
llvm-cov-14 export "${objects[@]:1}" -instr-profile="$build/merged.profdata" \
  -ignore-filename-regex="$ignore" -summary-only >"$build/summary.json"

python3 - "$build/summary.json" "$PWD" "${library_sources[@]}" <<'EOF'
import json, sys
summary, root, folders = sys.argv[1], sys.argv[2].rstrip('/') + '/', sys.argv[3:]
totals = {f: [0, 0, 0, 0] for f in folders}
for data in json.load(open(summary))['data']:
    for entry in data['files']:
        name = entry['filename']
        if name.startswith(root):
            name = name[len(root):]
        folder = name.split('/')[0]
        if folder not in totals:
            continue
        s = entry['summary']
        t = totals[folder]
        t[0] += s['lines']['covered']; t[1] += s['lines']['count']
        t[2] += s['branches']['covered']; t[3] += s['branches']['count']
print(f"{'folder':<10} {'lines':>14} {'line %':>7} {'branches':>14} {'branch %':>8}")
for folder in folders:
    lc, ln, bc, bn = totals[folder]
    lp = 100.0 * lc / ln if ln else 100.0
    bp = 100.0 * bc / bn if bn else 100.0
    print(f"{folder:<10} {f'{lc}/{ln}':>14} {lp:>6.1f}% {f'{bc}/{bn}':>14} {bp:>7.1f}%")
EOF
echo "per file: $build/report.txt; lines not run: $build/html/index.html"
