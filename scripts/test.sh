#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in a normal
# build, once with AddressSanitizer and UndefinedBehaviorSanitizer, the threads' test with
# ThreadSanitizer; then the photo suites on
# the plain twins of the SSE2 loops, the Windows build, a short run of every fuzz target
# (KRDX_FUZZ_SECONDS, default 30) and valgrind memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
# Many tests wait on sockets, pseudo-terminals and time-outs: run more of them than cores.
test_jobs=$((jobs * 2))
passed=0
# Runs ctest in a build folder and adds its count of passed tests to the total.
run_ctest() {
  local dir=$1 parallel=$2 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$parallel") | tee "$log"
  local count
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${count:-0}))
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
stage "sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/sanitize -O1 -DKRDX_SANITIZE=ON -DKRDX_BUILD_BENCHMARKS=OFF

stage "thread sanitizer"
# Two readers driven from two threads through the exports' lock (about 15 s to build).
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DKRDX_SANITIZE_THREAD=ON \
  -DKRDX_BUILD_BENCHMARKS=OFF -DKRDX_BUILD_TOOLS=OFF
cmake --build build/tsan -j "$jobs" --target threads_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/threads_tests --gtest_brief=1
passed=$((passed + $(build/tsan/tests/threads_tests --gtest_list_tests | grep -c '^  ')))

stage "photo suites with plain loops"
# The photo stages' SSE2 loops have plain twins for processors without SSE2: the photo and
# encoder suites once more on those, with the same expected pictures.
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG -DKRDX_NO_SSE2" -DKRDX_BUILD_BENCHMARKS=OFF
cmake --build build/plain -j "$jobs" --target photo_tests wltenc_tests krdx-wlt
for t in photo wltenc; do
  log=$(mktemp)
  "build/plain/tests/${t}_tests" --gtest_brief=1 | tee "$log"
  count=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + ${count:-0}))
done

stage "Windows build under Wine"
# mingw-w64, Wine, and libjpeg-turbo and GoogleTest cross-built into a prefix of their own.
scripts/build-windows-deps.sh build/windows-deps/prefix
windeps=$PWD/build/windows-deps/prefix
cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$windeps" \
  -DJPEG_LIBRARY="$windeps/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$windeps/include" \
  -DKRDX_BUILD_BENCHMARKS=OFF -DKRDX_NATIVE_SIM="$PWD/build/release/sim/krdx-sim"
cmake --build build/win32 -j "$jobs"
# A first Wine start creates the prefix; done once here so that parallel tests do not race.
# No Mono or Gecko installers: the tests need neither.
WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wineboot -i >/dev/null 2>&1
run_ctest build/win32 4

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
stage "all stages passed"
echo "ctest: $passed passed, 0 failed"
