#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on), replays every stored corpus input and regression input, then fuzzes the targets.
#
#   scripts/fuzz.sh [SECONDS]       short run: every target for SECONDS (default 60), as many
#                                   at once as there are cores; fails on the first crash,
#                                   leak or time-out (the input is left in
#                                   <build>/artifacts/<target>/)
#   scripts/fuzz.sh --minutes N [--target NAME]... [--runs R] [--parallel P]
#                                   campaign: each target for N minutes (or R executions,
#                                   whichever comes first), P at once under nice (default:
#                                   as many as there are cores), then what they found merged
#                                   into fuzz/corpus/<target>/ and a table per target
#   KRDX_FUZZ_BUILD_DIR   build directory (default build/fuzz)
#   KRDX_FUZZ_TARGETS     targets of a short run (default: all, as fuzz/CMakeLists.txt names them)
#   KRDX_JOBS             build jobs (default: the number of cores)
#   KRDX_FUZZ_NICE        niceness of a campaign's fuzzers (default 19)
#   KRDX_FUZZ_MERGE=1     after a short run too, merge what was found into fuzz/corpus/<target>/
#
# A merge keeps every stored input and adds only those that bring coverage the stored ones
# lack (libFuzzer's -merge=1), so the corpora stay small.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets="photo reader_answers identity tcp_frames wlt_images sim_args service_requests pcsc_answers"
seconds=60
minutes=""
runs=""
parallel=$(nproc)
chosen=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --target) chosen="$chosen $2"; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) seconds=$1; shift ;;
  esac
done
targets=${chosen:-${KRDX_FUZZ_TARGETS:-$all_targets}}
for t in $targets; do
  case " $all_targets " in *" $t "*) ;; *) echo "fuzz.sh: no target $t (targets: $all_targets)" >&2; exit 2 ;; esac
done
build=${KRDX_FUZZ_BUILD_DIR:-build/fuzz}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRDX_FUZZ=ON -DKRDX_SANITIZE=ON -DKRDX_BUILD_TESTS=OFF -DKRDX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${KRDX_JOBS:-$(nproc)}" --target $(for t in $targets; do echo "fuzz_$t"; done)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Per input: 10 s is far beyond any honest run (the slowest take a few milliseconds).
flags=(-timeout=10 -rss_limit_mb=2048)

replay() {
  local t=$1 binary="$build/fuzz/fuzz_$1" stored
  for stored in fuzz/corpus/$t fuzz/regressions/$t; do
    if [ -d "$stored" ] && [ -n "$(ls -A "$stored")" ]; then
      echo "== $t: replaying $stored ($(ls "$stored" | wc -l) inputs)"
      if ! "$binary" "${flags[@]}" -runs=0 -artifact_prefix="$build/artifacts/$t/" "$stored" \
          >"$build/replay-$t.log" 2>&1; then
        tail -n 60 "$build/replay-$t.log"
        echo "fuzz_$t fails on a stored input of $stored" >&2
        return 1
      fi
    fi
  done
}

# One target's run: its log in <build>/fuzz-<target>.log, new inputs in <build>/corpus/<target>.
fuzz_one() {
  local t=$1 limit=$2 binary="$build/fuzz/fuzz_$1" work="$build/corpus/$1"
  local extra=()
  [ -n "$runs" ] && extra+=(-runs="$runs")
  mkdir -p "$build/artifacts/$t" "$work"
  cp -n fuzz/corpus/$t/* "$work"/ 2>/dev/null || true
  nice -n "${KRDX_FUZZ_NICE:-0}" "$binary" "${flags[@]}" -print_final_stats=1 \
    -max_total_time="$limit" "${extra[@]}" -artifact_prefix="$build/artifacts/$t/" "$work" \
    >"$build/fuzz-$t.log" 2>&1
}

merge_one() {
  local t=$1
  mkdir -p "fuzz/corpus/$t"
  "$build/fuzz/fuzz_$t" "${flags[@]}" -merge=1 "fuzz/corpus/$t" "$build/corpus/$t" \
    >"$build/merge-$t.log" 2>&1
}

# Runs fuzz_one for every target, at most $parallel at once; the targets that failed are
# listed in $build/failed.
run_all() {
  local limit=$1 t
  : >"$build/failed"
  for t in $targets; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    echo "== $t: fuzzing for ${limit} s${runs:+ or $runs runs}"
    (fuzz_one "$t" "$limit" || echo "$t" >>"$build/failed") &
  done
  wait
}

stat_of() { sed -n "s/^stat::$2: *//p" "$build/fuzz-$1.log" | tail -n 1; }

table() {
  printf '%-15s %12s %8s %9s %8s %8s\n' target executions exec/s features corpus crashes
  local t done_line features crashes
  for t in $targets; do
    done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$build/fuzz-$t.log" | tail -n 1 || true)
    features=$(echo "$done_line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    crashes=$(find "$build/artifacts/$t" -type f \( -name 'crash-*' -o -name 'leak-*' \
      -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-15s %12s %8s %9s %8s %8s\n' "$t" "$(stat_of "$t" number_of_executed_units)" \
      "$(stat_of "$t" average_exec_per_sec)" "${features:-?}" "$(ls "fuzz/corpus/$t" | wc -l)" "$crashes"
  done
}

mkdir -p "$build/artifacts"
for t in $targets; do mkdir -p "$build/artifacts/$t"; replay "$t"; done

if [ -n "$minutes" ]; then
  export KRDX_FUZZ_NICE=${KRDX_FUZZ_NICE:-19}
  run_all $((minutes * 60))
  for t in $targets; do merge_one "$t"; done
  table
  if [ -s "$build/failed" ]; then
    echo "crashes in: $(tr '\n' ' ' <"$build/failed")(inputs in $build/artifacts/<target>/)" >&2
    exit 1
  fi
  exit 0
fi

run_all "$seconds"
for t in $targets; do
  grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz-$t.log" | tail -n 1 | sed "s/^/$t: /" || true
done
if [ -s "$build/failed" ]; then
  for t in $(cat "$build/failed"); do
    tail -n 60 "$build/fuzz-$t.log"
    echo "fuzz_$t failed; the input is in $build/artifacts/$t/ (store it in fuzz/regressions/$t/ with its fix)" >&2
  done
  exit 1
fi
if [ "${KRDX_FUZZ_MERGE:-0}" = 1 ]; then
  for t in $targets; do merge_one "$t"; done
fi
echo "== fuzzing passed"
