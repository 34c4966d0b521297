#!/usr/bin/env bash
# Runs one Windows program, or a Wine builtin (wineboot, reg, msiexec), under the loader of
# its flavour with WINELOADER set to it: the emulator that the toolchain files give CMake
# for the Windows builds' tests. The prefix is the caller's WINEPREFIX.
# Where the machine runs no 32-bit program, an i686 program is refused with the reason.
# Usage: scripts/wine-run.sh i686|x86_64 PROGRAM [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
arch=$1
shift
if [ "$arch" = i686 ]; then
  krdx_i386_probe
  if [ "$KRDX_I386_RUNS" != yes ]; then
    echo "wine-run.sh: no 32-bit Windows program runs on this machine: $KRDX_I386_WHY" >&2
    exit 126
  fi
fi
krdx_wine_use "$arch"
exec "$WINELOADER" "$@"
