#!/usr/bin/env bash
# krdx.exe as built, without running it (the 32-bit one also where no 32-bit program runs):
# the machine it is for, the subsystem, and that it imports only the driver DLL and
# system DLLs (the C and C++ runtimes are linked in).
# Usage: check_exe_tables.sh OBJDUMP KRDX_EXE i686|x86_64
set -euo pipefail
objdump=$1 exe=$2 arch=$3
case $arch in
  i686) format=pei-i386 ;;
  x86_64) format=pei-x86-64 ;;
esac
"$objdump" -f "$exe" | grep -q "file format $format" || { echo "$exe is not $format" >&2; exit 1; }
headers=$("$objdump" -p "$exe")
grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || { echo "$exe is no console program" >&2; exit 1; }
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort)
allowed="advapi32.dll hid.dll kernel32.dll krdxreadcarddriver.dll msvcrt.dll ole32.dll setupapi.dll shell32.dll ws2_32.dll"
for dll in $imports; do
  [[ " $allowed " == *" $dll "* ]] || { echo "$exe imports $dll" >&2; exit 1; }
done
grep -qx krdxreadcarddriver.dll <<<"$imports" || { echo "$exe does not import the driver DLL" >&2; exit 1; }
echo "$exe: $format console program importing $(echo $imports)"
