#!/usr/bin/env bash
# The DLL's export table holds exactly the 22 names at ordinals 1 to 22, and it imports
# system DLLs only.
set -euo pipefail
objdump=$1
dll=$2
expected=$3
table=$("$objdump" -p "$dll")

names=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /\[/ {print $NF} on && !/\[/ {on=0}' <<<"$table" | sort)
if ! diff <(sort "$expected") <(printf '%s\n' "$names"); then
  echo "export names differ (< expected, > actual)" >&2
  exit 1
fi
if printf '%s\n' "$names" | grep -q '@'; then
  echo "decorated names in the export table" >&2
  exit 1
fi

# Ordinals: the Export Address Table lists 22 entries numbered from the base 1.
base=$(awk '/Ordinal Base/ {print $NF; exit}' <<<"$table")
count=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /\[/ {n++} on && !/\[/ {on=0} END {print n+0}' <<<"$table")
[ "$base" = "1" ] && [ "$count" = "22" ] || { echo "ordinal base $base, $count names" >&2; exit 1; }

imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$table" | sort -u)
allowed='^(kernel32|user32|advapi32|ws2_32|setupapi|hid|msvcrt|ntdll|api-ms-win-crt-[a-z0-9-]+)\.dll$'
bad=$(printf '%s\n' "$imports" | grep -Ev "$allowed" || true)
if [ -n "$bad" ]; then
  echo "non-system DLLs imported: $bad" >&2
  exit 1
fi
echo "22 exports at ordinals 1-22; imports: $(echo $imports)"
