#!/usr/bin/env bash
# The DLL's version resource read from the file without running Windows code: mingw-w64's
# windres decodes the image's resources back into a resource script, whose VERSIONINFO
# block must hold the fixed file and product version, the DLL file type, and each
# KEY=VALUE string in the 040904B0 block that Windows' file properties read.
# Same arguments as version_resource.exe, which reads it through Windows' own calls.
# Usage: check_version_resource.sh WINDRES DLL MAJOR.MINOR.PATCH KEY=VALUE...
set -euo pipefail
windres=$1 dll=$2 version=$3
shift 3

script=$("$windres" --input-format=coff --output-format=rc -i "$dll")
info=$(awk '/^[0-9]+ VERSIONINFO/ {on = 1} on {print} on && /^END/ {exit}' <<<"$script")
[ -n "$info" ] || { echo "$dll has no version resource" >&2; exit 1; }

failures=0
fail() { echo "$1: expected \"$2\", found \"$3\"" >&2; failures=$((failures + 1)); }
field() { sed -n "s/^ *$1 //p" <<<"$info" | head -n 1; }

IFS=. read -r major minor patch <<<"$version"
numbers="$major, $minor, $patch, 0"
[ "$(field FILEVERSION)" = "$numbers" ] || fail "file version" "$numbers" "$(field FILEVERSION)"
[ "$(field PRODUCTVERSION)" = "$numbers" ] || fail "product version" "$numbers" "$(field PRODUCTVERSION)"
# VFT_DLL
[ "$(field FILETYPE)" = 0x2 ] || fail "file type" "0x2 (VFT_DLL)" "$(field FILETYPE)"

strings=$(awk '/BLOCK "040904B0"/ {on = 1; next} on && /^ *END/ {exit} on' <<<"$info")
for entry in "$@"; do
  key=${entry%%=*} value=${entry#*=}
  found=$(awk -v key="\"$key\"," 'index($0, "VALUE " key) {
      line = $0; sub(/^[^,]*, "/, "", line); sub(/"$/, "", line); print line; exit }' <<<"$strings")
  [ "$found" = "$value" ] || fail "$key" "$value" "${found:-(missing)}"
done
((failures == 0)) || exit 1
echo "version resource in the file: $version, $# strings as built"
