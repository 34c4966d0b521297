#!/bin/sh
# The photo decoder's time on the test pictures in an x86-64 and an i686 build of the same
# timing program (bench/i686/DecodeTiming.cpp with the decoder's sources, g++ -O2; the i686 one
# with -m32 -msse2 -mfpmath=sse, as the 32-bit DLL is built), side by side; with mingw-w64 and
# Wine also the 32-bit Windows build of it under Wine (its heap is the DLL's).
# Usage: scripts/bench-photo-i686.sh [BUILD_DIR]   BUILD_DIR holds a host build's krdx-wlt
# (default build), which makes the photos. Needs g++-multilib.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/wltenc/krdx-wlt" sample "$work/sample-portrait.wlt" >/dev/null 2>&1
for picture in tests/data/pictures/*.png; do
  name=$(basename "$picture" .png)
  "$build/tools/wltenc/krdx-wlt" encode "$picture" "$work/$name.wlt" --mask auto >/dev/null 2>&1
done

decoder="bench/i686/DecodeTiming.cpp photo/BitPlaneDecoder.cpp photo/BmpWriter.cpp
  photo/ColourFinish.cpp photo/DecodeArena.cpp photo/DecodeContext.cpp photo/InversePlan.cpp photo/InverseWavelet.cpp
  photo/QmDecoder.cpp photo/ShapeDecoder.cpp photo/SymbolModel.cpp photo/UnshapedPlan.cpp photo/Wl2Jpeg.cpp"
# shellcheck disable=SC2086
g++ -std=c++17 -O2 -DNDEBUG -I. -m64 $decoder -o "$work/timing64"
# shellcheck disable=SC2086
g++ -std=c++17 -O2 -DNDEBUG -I. -m32 -msse2 -mfpmath=sse $decoder -o "$work/timing32"

"$work/timing64" "$work"/*.wlt >"$work/x86-64.txt"
"$work/timing32" "$work"/*.wlt >"$work/i686.txt"
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  # shellcheck disable=SC2086
  i686-w64-mingw32-g++-posix -std=c++17 -O2 -DNDEBUG -I. -msse2 -mfpmath=sse -static $decoder \
    -o "$work/timing.exe"
  (cd "$work" && WINEPREFIX="$work/wine" WINEDEBUG=-all wine ./timing.exe ./*.wlt) |
    tr -d '\r' | sed 's|^\./|'"$work"'/|' >"$work/wine.txt"
  WINEPREFIX="$work/wine" wineserver -w  # done with the prefix before it is removed
else
  sed 's/ .*/ -/' "$work/x86-64.txt" >"$work/wine.txt"
fi
printf '%-18s %10s %10s %8s %10s\n' photo x86-64_us i686_us ratio wine_us
join "$work/x86-64.txt" "$work/i686.txt" | join - "$work/wine.txt" |
  while read -r path t64 t32 twine; do
    printf '%-18s %10s %10s %8.2f %10s\n' "$(basename "$path" .wlt)" "$t64" "$t32" \
      "$(echo "$t32 / $t64" | bc -l)" "$twine"
  done
