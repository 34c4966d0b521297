#!/usr/bin/env bash
# What stands in for the 32-bit Windows suite on a machine that runs no 32-bit program:
# the library and its tests built for 32-bit x86 Linux (g++ -m32, cmake/linux-i386.cmake)
# and run under qemu-user's qemu-i386, which translates them with no help from the kernel.
# They meet the same 32-bit record layouts, pointer sizes and SSE2 arithmetic as the 32-bit
# DLL. Not __stdcall: the header makes the calls __stdcall on 32-bit Windows only
# (tests/windows/check_stdcall_cleanup.sh reads that in the DLL's code instead).
# Build folder build/linux-i386. Its last line, "linux-i386: ...", says what ran.
# Usage: scripts/linux-i386-suite.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KRDX_JOBS:-$(nproc)}
build=build/linux-i386
deps=build/windows-deps/prefix-linux-i386

# The test programs that run under qemu-i386, the slow photo suite first.
areas=(photo identity tcp card cpucard reader reader_object api common errors photo_alloc threads)
not_run="wltenc (the photo encoder's search takes over 3 minutes there),"
not_run+=" hid and serial (qemu-user passes on no hidraw ioctls and no termios parity),"
not_run+=" faults (70 s there, and its bound on resident memory would count qemu's own translated code),"
not_run+=" pcsc (pcscd is a 64-bit program), cli, service, packaging and the simulator's program;"
# A program that a test starts would be a 32-bit one, which only qemu runs, not the kernel.
skip=OpenOverTcp.HostProgramOpensTheSimulatorProgram:SimProgramTest.*
not_run+=" the tests that start the simulator's program ($skip)"

# g++-multilib, lib32z1-dev and qemu-user, and libjpeg-turbo, GoogleTest and libpng built
# for -m32 (the identity tests use the photo encoder's tool library, which needs libpng).
scripts/build-windows-deps.sh "$deps" linux-i386
deps=$PWD/$deps
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i386.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" -DCMAKE_PREFIX_PATH="$deps" \
  -DJPEG_LIBRARY="$deps/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$deps/include" \
  -DPNG_LIBRARY="$deps/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$deps/include" \
  -DZLIB_LIBRARY=/usr/lib32/libz.a -DZLIB_INCLUDE_DIR=/usr/include \
  -DKRDX_BUILD_BENCHMARKS=OFF >/dev/null
targets=()
for area in "${areas[@]}"; do targets+=("${area}_tests"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Whole programs, as many at once as there are cores; each prints its own log when done.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
qemu=$(command -v qemu-i386)
printf '%s\n' "${areas[@]}" | xargs -P "$jobs" -I{} sh -c \
  '"$1" "$2/tests/$3_tests" --gtest_brief=1 --gtest_filter="-$5" >"$4/$3.log" 2>&1
   echo $? >"$4/$3.status"' sh "$qemu" "$build" {} "$logs" "$skip"
failed=() passed=0
for area in "${areas[@]}"; do
  echo "-- ${area}_tests (32-bit, under qemu-i386)"
  cat "$logs/$area.log"
  [ "$(cat "$logs/$area.status")" = 0 ] || failed+=("$area")
  count=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$logs/$area.log" | tail -n 1)
  passed=$((passed + ${count:-0}))
done
if ((${#failed[@]})); then
  echo "linux-i386: failed under qemu-i386: ${failed[*]}" >&2
  exit 1
fi
echo "linux-i386: $passed tests of ${#areas[@]} programs passed as 32-bit Linux programs under" \
     "qemu-i386 (${areas[*]}); not run there: $not_run"
