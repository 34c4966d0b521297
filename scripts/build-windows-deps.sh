#!/usr/bin/env bash
# Prepares what a Windows build needs: mingw-w64 and Wine from Debian, and libjpeg-turbo
# and GoogleTest cross-built from Debian's sources as static libraries. linux-i386 does the
# same, and libpng, for the 32-bit Linux build that runs under qemu-i386
# (cmake/linux-i386.cmake), with g++-multilib, lib32z1-dev and qemu-user.
# Usage: scripts/build-windows-deps.sh PREFIX [i686|x86_64|linux-i386]   (default i686)
# Each architecture needs a prefix of its own; the unpacked sources are shared when the
# prefixes have the same parent folder.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "${1:-build/windows-deps/prefix}")
arch=${2:-i686}
work=$(dirname "$prefix")
case $arch in
  linux-i386) toolchain=$PWD/cmake/linux-i386.cmake ;;
  *) toolchain=$PWD/cmake/mingw-w64-$arch.cmake ;;
esac
[ -f "$toolchain" ] || { echo "no toolchain file for $arch" >&2; exit 2; }
jobs=${KRDX_JOBS:-$(nproc)}

case $arch in
  i686)
    packages=(g++-mingw-w64-i686 dpkg-dev wine)
    # Wine's 32-bit loader only where it can start (scripts/install-deps.sh says why).
    source scripts/wine-env.sh
    krdx_i386_probe
    [ "$KRDX_I386_RUNS" != yes ] || packages+=(wine32:i386) ;;
  x86_64) packages=(g++-mingw-w64-x86-64 dpkg-dev wine wine64) ;;
  linux-i386) packages=(g++-multilib lib32z1-dev qemu-user dpkg-dev) ;;
esac
need_install=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need_install+=("$p")
done
if ((${#need_install[@]})); then
  if [[ " ${packages[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
fi

# nlohmann-json and CLI11 are headers only, but their CMake packages found in /usr/share
# would put all of /usr/include (the build machine's C library headers) on a cross build's
# include path: the prefix gets a copy of each installed package, whose targets point into
# the prefix.
for package in nlohmann:nlohmann_json CLI:CLI11; do
  headers=${package%%:*} config=${package#*:}
  if [ ! -d "$prefix/share/cmake/$config" ] || [ -L "$prefix/include/$headers" ]; then
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    rm -rf "$prefix/include/$headers" "$prefix/share/cmake/$config"
    cp -r "/usr/include/$headers" "$prefix/include/"
    cp -r "/usr/share/cmake/$config" "$prefix/share/cmake/"
  fi
done

# libpng (for the photo encoder's tool library, which the identity tests use) only in the
# 32-bit Linux build: the Windows builds leave that library out.
needed=(libjpeg.a libgtest.a)
[ "$arch" != linux-i386 ] || needed+=(libpng16.a)
missing=0
for library in "${needed[@]}"; do [ -f "$prefix/lib/$library" ] || missing=1; done
((missing)) || exit 0
mkdir -p "$work/src"

# unpack_source PACKAGE: Debian's source package into $work/src, once; adds a deb-src entry
# when the machine has none. The architectures' builds may run at once: one fetches.
unpack_source() {
  local package=$1
  exec 9>"$work/src.lock"
  flock 9
  if ! ls "$work"/src/"$package"_*.dsc >/dev/null 2>&1; then
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      echo "build-windows-deps: adding /etc/apt/sources.list.d/krdx-deb-src.sources (deb-src for apt-get source)" >&2
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        > /etc/apt/sources.list.d/krdx-deb-src.sources
      apt-get update
    fi
    (cd "$work/src" && apt-get source --download-only "$package" && \
       dpkg-source -x --no-check "$package"_*.dsc)
  fi
  flock -u 9
}

unpack_source libjpeg-turbo
jpeg_src=$(ls -d "$work"/src/libjpeg-turbo-*/ | head -n 1)
cmake -S "$jpeg_src" -B "$work/jpeg-build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="" >/dev/null
cmake --build "$work/jpeg-build-$arch" -j "$jobs" --target jpeg-static >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/jpeg-build-$arch/libjpeg.a" "$prefix/lib/"
cp "$jpeg_src"/jpeglib.h "$jpeg_src"/jmorecfg.h "$jpeg_src"/jerror.h \
   "$work/jpeg-build-$arch/jconfig.h" "$prefix/include/"

# GoogleTest from the sources Debian ships in /usr/src/googletest.
cmake -S /usr/src/googletest -B "$work/gtest-build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="" >/dev/null
cmake --build "$work/gtest-build-$arch" -j "$jobs" >/dev/null
cmake --install "$work/gtest-build-$arch" >/dev/null

# libpng from Debian's source package, over the 32-bit zlib of lib32z1-dev.
if [ "$arch" = linux-i386 ]; then
  unpack_source libpng1.6
  png_src=$(ls -d "$work"/src/libpng1.6-*/ | head -n 1)
  cmake -S "$png_src" -B "$work/png-build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DZLIB_LIBRARY=/usr/lib32/libz.a -DZLIB_INCLUDE_DIR=/usr/include \
    -DCMAKE_CROSSCOMPILING_EMULATOR="" >/dev/null
  cmake --build "$work/png-build-$arch" -j "$jobs" >/dev/null
  cmake --install "$work/png-build-$arch" >/dev/null
fi
echo "Windows ($arch) dependencies in $prefix"
