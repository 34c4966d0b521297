#!/usr/bin/env bash
# Completes the Windows package's staged tree (scripts/windows-package.sh copies the DLLs,
# the header, the docs and the samples): for each of win32/ and win64/
# - krdx.exe, when the build made it;
# - the DLL and krdx.exe stripped, their symbols and debug sections kept apart in
#   DEBUG_FOLDER/<flavour>/ (each stripped file names its debug file: a gnu-debuglink);
# - krdxReadCardDriver.lib, an import library that Microsoft's linker takes, made from the
#   .def by llvm-dlltool (on 32 bits it maps _KRDXOpenDevice@24 onto the undecorated
#   export; on 64 bits, where nothing is decorated, from the .def without the @N);
# and the Python binding beside the Python sample, which imports it.
# Usage: scripts/windows-stage-extras.sh WIN32_BUILD WIN64_BUILD STAGED_ROOT DEBUG_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
win32=$1 win64=$2 root=$3 debug=$4

for flavour in win32 win64; do
  build=${!flavour}
  case $flavour in
    win32) tools=i686-w64-mingw32 machine=i386 ;;
    win64) tools=x86_64-w64-mingw32 machine=i386:x86-64 ;;
  esac
  [ -f "$build/krdx.exe" ] && cp "$build/krdx.exe" "$root/$flavour/"
  mkdir -p "$debug/$flavour"
  for file in "$root/$flavour"/*.dll "$root/$flavour"/*.exe; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    "$tools-objcopy" --only-keep-debug "$file" "$debug/$flavour/$name.debug"
    "$tools-objcopy" --strip-all "$file"
    (cd "$debug/$flavour" && "$tools-objcopy" --add-gnu-debuglink="$name.debug" "$file")
  done
  def=api/krdxReadCardDriver.def
  if [ "$flavour" = win64 ]; then
    def=$debug/x64.def
    sed -E 's/^( +[A-Za-z0-9_]+)@[0-9]+ /\1 /' api/krdxReadCardDriver.def >"$def"
  fi
  llvm-dlltool-14 -m "$machine" -k -D krdxReadCardDriver.dll -d "$def" \
    -l "$root/$flavour/krdxReadCardDriver.lib"
done
rm -f "$debug/x64.def"
cp -r bindings/python/krdx "$root/samples/python/krdx"
find "$root/samples/python" -name __pycache__ -prune -exec rm -rf {} +
