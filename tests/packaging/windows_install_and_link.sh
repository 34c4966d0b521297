#!/usr/bin/env bash
# Cross builds: installs the Windows DLL into a scratch prefix, builds the host program
# against it through find_package with the same toolchain, and runs it under Wine with the
# loader of KRDX_WINE_ARCH (i686 or x86_64) in the caller's WINEPREFIX.
#
# usage: windows_install_and_link.sh BUILD_DIR TOOLCHAIN_FILE [PREFIX_PATH]
source "$(dirname "$0")/common.sh"
build=$1 toolchain=$2 extra_prefix=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix="$SCRATCH/prefix"

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$SCRATCH/install.log" || { cat "$SCRATCH/install.log"; fail "install"; }
for file in bin/krdxReadCardDriver.dll lib/libkrdxReadCardDriver.dll.a include/krdxReadCardDriver.h \
            lib/cmake/krdxReadCardDriver/krdxReadCardDriverConfig.cmake; do
  [[ -f $prefix/$file ]] || fail "$file not installed"
done

step "host program through find_package, cross-built"
cmake -S "$here/host" -B "$SCRATCH/host" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix;$extra_prefix" -DCMAKE_EXE_LINKER_FLAGS=-static-libgcc >/dev/null
cmake --build "$SCRATCH/host" >/dev/null
cp "$prefix/bin/krdxReadCardDriver.dll" "$SCRATCH/host/"

step "host.exe silent under Wine"
WINEDEBUG=-all "$here/../../scripts/wine-run.sh" "${KRDX_WINE_ARCH:?i686 or x86_64}" \
  "$SCRATCH/host/host.exe" silent | tr -d '\r' || fail "host.exe silent"
echo "windows install and link: all checks passed"
