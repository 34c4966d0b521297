#!/usr/bin/env bash
# Compares the defined dynamic symbols of the library with the expected export list.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | sort)
if ! diff <(sort "$expected") <(printf '%s\n' "$actual"); then
  echo "exported symbols differ from the 22 KRDX functions (< expected, > actual)" >&2
  exit 1
fi
soname=$(objdump -p "$library" | awk '/SONAME/ {print $2}')
[ "$soname" = "libkrdxReadCardDriver.so.1" ] || { echo "unexpected SONAME: $soname" >&2; exit 1; }
echo "22 exports, SONAME $soname"
