#!/usr/bin/env bash
# Builds one Windows flavour of the DLL with its tests and runs them under Wine against the
# native simulator: i686 (the 32-bit DLL, under /usr/lib/wine/wine) or x86_64 (the 64-bit
# DLL, under /usr/lib/wine/wine64). Build folder build/win32 or build/win64, with a Wine
# prefix of its own inside (scripts/wine-env.sh).
# Where the machine runs no 32-bit program (scripts/wine-env.sh's probe, KRDX_I386), the
# i686 flavour is built and only the checks that read the DLL without running it run:
# export table and imports, __stdcall clean-up in the exports' code, the version resource.
# Its last line, "windows-suite ARCH: ...", says what ran.
# Usage: scripts/windows-suite.sh i686|x86_64 NATIVE_KRDX_SIM
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
arch=$1
native_sim=$(realpath "$2")
jobs=${KRDX_JOBS:-$(nproc)}
case $arch in
  i686) build=build/win32 deps=build/windows-deps/prefix ;;
  x86_64) build=build/win64 deps=build/windows-deps/prefix-$arch ;;
  *) echo "unknown architecture $arch (i686 or x86_64)" >&2; exit 2 ;;
esac
run_under_wine=yes
if [ "$arch" = i686 ]; then
  krdx_i386_probe
  run_under_wine=$KRDX_I386_RUNS
fi

# mingw-w64, Wine, and libjpeg-turbo and GoogleTest cross-built into a prefix of their own.
scripts/build-windows-deps.sh "$deps" "$arch"
# krdx.exe's: cpp-httplib's full header.
scripts/build-windows-cli-deps.sh "$deps"
deps=$PWD/$deps
# An absolute toolchain path: the cache keeps it, and the packaging test's nested cmake
# runs from another folder.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$deps" \
  -DJPEG_LIBRARY="$deps/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$deps/include" \
  -DKRDX_BUILD_BENCHMARKS=OFF -DKRDX_NATIVE_SIM="$native_sim"
cmake --build "$build" -j "$jobs"

ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
passed() { sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -n 1; }
if [ "$run_under_wine" != yes ]; then
  echo "32-bit Windows tests not run under Wine: $KRDX_I386_WHY"
  (cd "$build" && ctest --output-on-failure -L without-wine) | tee "$ctest_log"
  echo "windows-suite $arch: built, not run under Wine ($KRDX_I386_WHY); in its place" \
       "$(passed) checks that read the DLL passed: export table and imports, __stdcall" \
       "clean-up in the exports' code, version resource"
  exit 0
fi
# A first Wine start creates the prefix; done once here so that parallel tests do not race.
krdx_wine_use "$arch" "$PWD/$build/wineprefix"
krdx_wine_prefix
(cd "$build" && ctest --output-on-failure -j 4) | tee "$ctest_log"
echo "windows-suite $arch: $(passed) tests passed under $WINELOADER"
