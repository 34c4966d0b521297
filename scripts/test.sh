#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in a normal
# build, once with AddressSanitizer and UndefinedBehaviorSanitizer; the threaded parts under
# ThreadSanitizer; then the photo suites on
# the plain twins of the SSE2 loops, the 32- and 64-bit Windows builds under Wine (beside the
# Linux stages) and their zip, a short run of every fuzz target (KRDX_FUZZ_SECONDS, default
# 30) and valgrind memcheck.
# Where the machine runs no 32-bit program (KRDX_I386=auto|yes|no, scripts/wine-env.sh),
# the 32-bit DLL is built and checked without running, and the library's tests run as
# 32-bit Linux programs under qemu-i386 instead; the closing lines say what ran.
set -euo pipefail
cd "$(dirname "$0")/.."

# Once for the whole run: every script below takes its answer from the environment.
source scripts/wine-env.sh
krdx_i386_probe
scripts/install-deps.sh

jobs=$(nproc)
# Many tests wait on sockets, pseudo-terminals and time-outs: run more of them than cores.
test_jobs=$((jobs * 2))
passed=0
# Adds to the total the passed tests that a ctest or GoogleTest log ends with.
count_passed() {
  local count
  count=$(sed -n -e 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' \
    -e 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$1" | tail -n 1)
  passed=$((passed + ${count:-0}))
}
# Runs ctest in a build folder and adds its count of passed tests to the total.
run_ctest() {
  local dir=$1 parallel=$2 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$parallel") | tee "$log"
  count_passed "$log"
  rm -f "$log"
}
# Runs one GoogleTest program (with its arguments) and adds its passed tests to the total.
run_gtest() {
  local log
  log=$(mktemp)
  "$@" --gtest_brief=1 | tee "$log"
  count_passed "$log"
  rm -f "$log"
}
# Line tables only (-g1): enough for sanitizer and valgrind reports, and much quicker to build.
run_suite() {
  local dir=$1 optimise=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimise -g1 -DNDEBUG" "$@"
  cmake --build "$dir" -j "$jobs"
  run_ctest "$dir" "$test_jobs"
}
stage() { echo "== $1 (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

stage "normal build"
run_suite build/release -O2

# Both Windows flavours at once and beside all the Linux stages below, which leave cores
# idle while their tests wait on sockets and while fuzzing and valgrind run one process at
# a time. Each logs to a file of its own, printed when it is collected at the end.
stage "Windows builds under Wine, 32 and 64 bits (in the background)"
# Each: a name, its log, and the command.
windows_jobs=("x86_64 build/windows-x86_64.log scripts/windows-suite.sh x86_64 build/release/sim/krdx-sim"
              "i686 build/windows-i686.log scripts/windows-suite.sh i686 build/release/sim/krdx-sim")
if [ "$KRDX_I386_RUNS" != yes ]; then
  echo "No 32-bit program runs on this machine ($KRDX_I386_WHY): the 32-bit Windows suite" \
       "cannot run under Wine; its DLL is built and read without running, and the library's" \
       "tests run as 32-bit Linux programs under qemu-i386 instead."
  windows_jobs+=("linux-i386 build/linux-i386.log scripts/linux-i386-suite.sh")
fi
windows_pids=()
# A session of its own each, so that a failing stage can stop them with all their children.
stop_windows() { for pid in "${windows_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done; }
trap stop_windows EXIT
for job in "${windows_jobs[@]}"; do
  read -r _ log command <<<"$job"
  # shellcheck disable=SC2086  # the command's words
  setsid -w $command >"$log" 2>&1 &
  windows_pids+=($!)
done

stage "sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/sanitize -O1 -DKRDX_SANITIZE=ON -DKRDX_BUILD_BENCHMARKS=OFF

stage "thread sanitizer"
# In a build of its own that holds only these tests and what they link: two readers driven
# from two threads through the exports' lock, and the web service's threads (HTTP, the
# reader's worker, events).
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DKRDX_SANITIZE_THREAD=ON -DKRDX_BUILD_BENCHMARKS=OFF
cmake --build build/tsan -j "$jobs" --target threads_tests service_tests
for t in threads_tests service/service_tests; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_gtest "build/tsan/tests/$t"
done

stage "photo suites with plain loops"
# The photo stages' SSE2 loops have plain twins for processors without SSE2: the photo and
# encoder suites once more on those, with the same expected pictures.
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG -DKRDX_NO_SSE2" -DKRDX_BUILD_BENCHMARKS=OFF
cmake --build build/plain -j "$jobs" --target photo_tests wltenc_tests krdx-wlt
for t in photo wltenc; do run_gtest "build/plain/tests/${t}_tests"; done

stage "short fuzzing"
# Every libFuzzer target for a bounded time, after replaying its stored corpus and
# regression inputs (scripts/fuzz.sh; clang build of its own in build/fuzz).
KRDX_FUZZ_BUILD_DIR=build/fuzz scripts/fuzz.sh "${KRDX_FUZZ_SECONDS:-30}"

stage "valgrind memcheck"
# The card, CPU-card and identity tests over the host's pipe (the TCP routes wait on
# sockets and add nothing memcheck can see), on the normal build: no error, no leak.
# Left out: the program tests (children run outside valgrind) and one test that reads the
# server simulator's log before its thread has written it, which valgrind's pace exposes.
vg_filter='-*Tcp*:*SimProgram*:IdentityFiles.ZeroChunkStopsTheFourthFileAndTheReReadFailsAtTheSamePlace'
for t in card cpucard identity; do
  echo "-- ${t}_tests"
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible \
    --suppressions=tests/faults/valgrind.supp \
    "build/release/tests/${t}_tests" --gtest_filter="$vg_filter" --gtest_brief=1
done
echo "-- faults_tests (the server at each message, stale keys, byte-by-byte pieces)"
valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --suppressions=tests/faults/valgrind.supp \
  build/release/tests/faults_tests --gtest_brief=1 \
  --gtest_filter='Messages/*:StaleKey*:Links/ByteByByte*/PipePieces'

stage "Windows builds under Wine: results"
windows_failed=()
windows_summary=()
for i in "${!windows_jobs[@]}"; do
  read -r name log _ <<<"${windows_jobs[$i]}"
  status=0
  wait "${windows_pids[$i]}" || status=$?
  echo "-- $name ($log)"
  cat "$log"
  if [ "$name" = linux-i386 ]; then
    # One GoogleTest log per program.
    count=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | awk '{n += $1} END {print n + 0}')
    passed=$((passed + ${count:-0}))
  else
    count_passed "$log"
  fi
  # Each suite's last line says what it ran.
  windows_summary+=("$(grep -E '^(windows-suite [a-z0-9_]+|linux-i386): ' "$log" | tail -n 1)")
  [ "$status" = 0 ] || windows_failed+=("$name")
done
if ((${#windows_failed[@]})); then
  echo "Windows suite failed: ${windows_failed[*]}" >&2
  exit 1
fi
scripts/windows-package.sh build/win32 build/win64 build/windows-package

stage "all stages passed"
printf '%s\n' "${windows_summary[@]}"
if [ "$KRDX_I386_RUNS" != yes ]; then
  echo "32-bit Windows suite under Wine: NOT RUN ($KRDX_I386_WHY); in its place the checks" \
       "above that read the 32-bit DLL, and its library's tests as 32-bit Linux programs"
fi
echo "ctest: $passed passed, 0 failed"
