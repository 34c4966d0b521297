#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on), replays every stored corpus input and regression input, then fuzzes each target for
# SECONDS (default 60). Fails on the first crash, leak or time-out; the input that caused it
# is left in <build>/artifacts/<target>/.
#
#   scripts/fuzz.sh [SECONDS]
#   KRDX_FUZZ_BUILD_DIR   build directory (default build/fuzz)
#   KRDX_FUZZ_TARGETS     targets to run (default: all, as fuzz/CMakeLists.txt names them)
#   KRDX_FUZZ_MERGE=1     afterwards, merge what was found into fuzz/corpus/<target>/
#                         (keeps only inputs that add coverage, so the corpus stays small)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${KRDX_FUZZ_BUILD_DIR:-build/fuzz}
targets=${KRDX_FUZZ_TARGETS:-photo reader_answers identity tcp_frames}
jobs=$(nproc)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKRDX_FUZZ=ON -DKRDX_SANITIZE=ON -DKRDX_BUILD_TESTS=OFF -DKRDX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target $(for t in $targets; do echo "fuzz_$t"; done)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Per input: 10 s is far beyond any honest run (the slowest take a fraction of a second).
flags=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=0)

for t in $targets; do
  binary="$build/fuzz/fuzz_$t"
  artifacts="$build/artifacts/$t"
  work="$build/corpus/$t"
  mkdir -p "$artifacts" "$work"
  for stored in fuzz/corpus/$t fuzz/regressions/$t; do
    if [ -d "$stored" ] && [ -n "$(ls -A "$stored")" ]; then
      echo "== $t: replaying $stored ($(ls "$stored" | wc -l) inputs)"
      if ! "$binary" "${flags[@]}" -runs=0 -artifact_prefix="$artifacts/" "$stored" \
          >"$build/replay-$t.log" 2>&1; then
        tail -n 60 "$build/replay-$t.log"
        echo "fuzz_$t fails on a stored input of $stored" >&2
        exit 1
      fi
    fi
  done
  echo "== $t: fuzzing for ${seconds} s"
  cp -n fuzz/corpus/$t/* "$work"/ 2>/dev/null || true
  if ! "$binary" "${flags[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
      "$work" >"$build/fuzz-$t.log" 2>&1; then
    tail -n 60 "$build/fuzz-$t.log"
    echo "fuzz_$t failed; the input is in $artifacts/ (store it in fuzz/regressions/$t/ with its fix)" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz-$t.log" | tail -n 1 || tail -n 2 "$build/fuzz-$t.log"
  if [ "${KRDX_FUZZ_MERGE:-0}" = 1 ]; then
    "$binary" "${flags[@]}" -merge=1 "fuzz/corpus/$t" "$work" >/dev/null 2>&1
  fi
done
echo "== fuzzing passed"
