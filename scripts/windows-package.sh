#!/usr/bin/env bash
# Puts both Windows DLLs side by side in one zip: win32/ and win64/ with their import
# libraries, the header, the .def, docs/, the samples and README-windows.txt. Then checks
# that the zip holds each of them.
# Usage: scripts/windows-package.sh WIN32_BUILD WIN64_BUILD OUTPUT_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
krdx_i386_probe
win32=$1 win64=$2 out=$(realpath -m "$3")

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $win32/CMakeCache.txt" >&2; exit 1; }
name=krdxReadCardDriver-$version-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/$name

mkdir -p "$root/include" "$root/docs" "$root/win32" "$root/win64"
for flavour in win32 win64; do
  build=${!flavour}
  cp "$build/krdxReadCardDriver.dll" "$build/libkrdxReadCardDriver.dll.a" "$root/$flavour/"
done
cp include/krdxReadCardDriver.h "$root/include/"
cp api/krdxReadCardDriver.def packaging/windows/README-windows.txt "$root/"
cp docs/*.md "$root/docs/"
cp -r samples "$root/samples"
# krdx.exe, the stripped files with their debug files apart, import libraries for
# Microsoft's linker and the Python binding; the same tree then makes the MSI.
scripts/windows-stage-extras.sh "$win32" "$win64" "$root" "$stage/$name-debug"

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && zip -qr -X "$out/$name.zip" "$name")
rm -f "$out/$name-debug.zip"
(cd "$stage" && zip -qr -X "$out/$name-debug.zip" "$name-debug")

listing=$(unzip -Z1 "$out/$name.zip")
for file in README-windows.txt krdxReadCardDriver.def include/krdxReadCardDriver.h docs/api.md \
            docs/windows.md win32/krdxReadCardDriver.dll win32/libkrdxReadCardDriver.dll.a \
            win64/krdxReadCardDriver.dll win64/libkrdxReadCardDriver.dll.a \
            samples/csharp/ReadCards.cs samples/java/ReadCards.java samples/python/read_cards.py; do
  grep -qx "$name/$file" <<<"$listing" || { echo "$file missing from the zip" >&2; exit 1; }
done
# Each folder holds its own architecture's DLL.
unzip -p "$out/$name.zip" "$name/win32/krdxReadCardDriver.dll" >"$stage/32.dll"
unzip -p "$out/$name.zip" "$name/win64/krdxReadCardDriver.dll" >"$stage/64.dll"
x86_64-w64-mingw32-objdump -f "$stage/32.dll" | grep -q 'file format pei-i386' ||
  { echo "win32/ holds no 32-bit DLL" >&2; exit 1; }
x86_64-w64-mingw32-objdump -f "$stage/64.dll" | grep -q 'file format pei-x86-64' ||
  { echo "win64/ holds no 64-bit DLL" >&2; exit 1; }
for file in win32/krdxReadCardDriver.lib win64/krdxReadCardDriver.lib win64/krdx.exe \
            samples/python/krdx/__init__.py; do
  grep -qx "$name/$file" <<<"$listing" || { echo "$file missing from the zip" >&2; exit 1; }
done
echo "$out/$name.zip: $(wc -l <<<"$listing") entries, both DLLs"
if [ "$KRDX_I386_RUNS" != yes ]; then
  echo "the zip's win32/ DLL was built and read on this machine, never run: $KRDX_I386_WHY"
fi
scripts/windows-msi.sh "$root" "$version" "$out"
