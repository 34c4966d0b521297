#!/usr/bin/env bash
# krdx.exe as a Linux test runs a krdx: the same arguments, under the 64-bit Wine loader,
# in this process (exec), so that a signal sent to it reaches the Windows program.
# KRDX_EXE names the program, KRDX_WINE the loader.
export WINELOADER=${KRDX_WINE:-/usr/lib/wine/wine64} WINEDEBUG=${WINEDEBUG:--all}
exec "$WINELOADER" "$KRDX_EXE" "$@"
