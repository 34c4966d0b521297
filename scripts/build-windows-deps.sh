#!/usr/bin/env bash
# Prepares what the 32-bit Windows build needs: mingw-w64 and Wine from Debian, and
# libjpeg-turbo and GoogleTest cross-built from Debian's sources as static libraries.
# Usage: scripts/build-windows-deps.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build/windows-deps/prefix}")
work=$(dirname "$prefix")
toolchain=$PWD/cmake/mingw-w64-i686.cmake
jobs=$(nproc)

need_install=()
for p in g++-mingw-w64-i686 dpkg-dev wine wine32:i386; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need_install+=("$p")
done
if ((${#need_install[@]})); then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    g++-mingw-w64-i686 dpkg-dev wine wine32:i386
fi

if [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libgtest.a" ]; then
  exit 0
fi
mkdir -p "$work/src"

# libjpeg-turbo from Debian's source package; add a deb-src entry when the machine has none.
if ! ls "$work"/src/libjpeg-turbo-*/CMakeLists.txt >/dev/null 2>&1; then
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "build-windows-deps: adding /etc/apt/sources.list.d/krdx-deb-src.sources (deb-src for apt-get source)" >&2
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/krdx-deb-src.sources
    apt-get update
  fi
  (cd "$work/src" && apt-get source --download-only libjpeg-turbo && \
     dpkg-source -x --no-check libjpeg-turbo_*.dsc)
fi
jpeg_src=$(ls -d "$work"/src/libjpeg-turbo-*/ | head -n 1)
cmake -S "$jpeg_src" -B "$work/jpeg-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="" >/dev/null
cmake --build "$work/jpeg-build" -j "$jobs" --target jpeg-static >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/"
cp "$jpeg_src"/jpeglib.h "$jpeg_src"/jmorecfg.h "$jpeg_src"/jerror.h \
   "$work/jpeg-build/jconfig.h" "$prefix/include/"

# GoogleTest from the sources Debian ships in /usr/src/googletest.
cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="" >/dev/null
cmake --build "$work/gtest-build" -j "$jobs" >/dev/null
cmake --install "$work/gtest-build" >/dev/null
echo "Windows dependencies in $prefix"
