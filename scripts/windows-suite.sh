#!/usr/bin/env bash
# Builds one Windows flavour of the DLL with its tests and runs them under Wine against the
# native simulator: i686 (the 32-bit DLL, under wine) or x86_64 (the 64-bit DLL, under
# wine64). Build folder build/win32 or build/win64, with a Wine prefix of its own inside.
# Usage: scripts/windows-suite.sh i686|x86_64 NATIVE_KRDX_SIM
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
native_sim=$(realpath "$2")
jobs=${KRDX_JOBS:-$(nproc)}
case $arch in
  i686) build=build/win32 deps=build/windows-deps/prefix ;;
  x86_64) build=build/win64 deps=build/windows-deps/prefix-$arch ;;
  *) echo "unknown architecture $arch (i686 or x86_64)" >&2; exit 2 ;;
esac

# mingw-w64, Wine, and libjpeg-turbo and GoogleTest cross-built into a prefix of their own.
scripts/build-windows-deps.sh "$deps" "$arch"
# krdx.exe's: cpp-httplib's header, nlohmann-json and CLI11.
scripts/build-windows-cli-deps.sh "$deps"
deps=$PWD/$deps
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$deps" \
  -DJPEG_LIBRARY="$deps/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$deps/include" \
  -DKRDX_BUILD_BENCHMARKS=OFF -DKRDX_NATIVE_SIM="$native_sim"
cmake --build "$build" -j "$jobs"
# A first Wine start creates the prefix; done once here so that parallel tests do not race.
# No Mono or Gecko installers: the tests need neither.
WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wineboot -i >/dev/null 2>&1
(cd "$build" && ctest --output-on-failure -j 4)
