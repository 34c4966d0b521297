#!/usr/bin/env bash
# Reads each export's machine code in the DLL and checks how it returns. The 32-bit DLL's
# functions are __stdcall: each removes its own arguments, so every return in an export's
# code is `ret $N`, N the bytes of its arguments: 4 for each parameter of its prototype in
# the header (all are 32 bits wide there), which must also be the @N of the .def. The
# 64-bit DLL's functions return with a plain `ret`, the caller owning the stack.
# The code of an export runs from its address in the export table to the next symbol.
# Usage: check_stdcall_cleanup.sh OBJDUMP DLL DEF_FILE HEADER
set -euo pipefail
objdump=$1 dll=$2 def=$3 header=$4

format=$("$objdump" -f "$dll" | sed -n 's/.*file format //p')
case $format in
  pei-i386) bits=32 ;;
  pei-x86-64) bits=64 ;;
  *) echo "$dll: unknown format $format" >&2; exit 1 ;;
esac

# NAME PARAMETERS from the header's prototypes (a parameter list is one or more lines).
declared=$(awk '
  /^KRDX_API / { text = ""; on = 1 }
  on { text = text " " $0 }
  on && /;/ {
    on = 0
    name = text; sub(/\(.*/, "", name); n = split(name, words, " "); name = words[n]
    list = text; sub(/^[^(]*\(/, "", list); sub(/\)[^)]*$/, "", list)
    gsub(/\([^()]*\)/, "", list)   # a function-pointer parameter has commas of its own
    count = (list ~ /^[ \t]*(void)?[ \t]*$/) ? 0 : split(list, parts, ",")
    print name, count
  }' "$header" | sort)
# NAME BYTES from the .def's decorated names.
decorated=$(sed -n 's/^ *\(KRDX[A-Za-z]*\)@\([0-9]*\) .*/\1 \2/p' "$def" | sort)
[ "$(wc -l <<<"$declared")" = 22 ] || { echo "22 prototypes expected in $header" >&2; exit 1; }
if ! diff <(awk '{print $1, 4 * $2}' <<<"$declared") <(printf '%s\n' "$decorated"); then
  echo "the .def's @N differ from the header's parameters (< header, > .def)" >&2
  exit 1
fi

table=$("$objdump" -p "$dll")
image_base=$(awk '/^ImageBase/ {print $2; exit}' <<<"$table")
# NAME RVA (hex) of every named export.
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { eat = 1; next }
  eat && /Export RVA/ { gsub(/[][]/, " "); rva[$3] = $4; next }
  eat && !/\[/ { eat = 0 }
  /\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /\[/ { gsub(/[][]/, " "); ordinal[$1 + 1] = $NF; next }
  names && !/\[/ { names = 0 }
  END { for (o in ordinal) print ordinal[o], rva[o] }
' <<<"$table" | sort)
[ "$(wc -l <<<"$exports")" = 22 ] || { echo "22 named exports expected" >&2; exit 1; }

code=$("$objdump" -d --no-show-raw-insn "$dll")
failures=0
while read -r name rva; do
  address=$(printf '%x' $((16#$image_base + 16#$rva)))
  bytes=$(awk -v n="$name" '$1 == n {print 4 * $2}' <<<"$declared")
  expected='ret'
  if [ "$bits" = 32 ] && [ "$bytes" != 0 ]; then expected=$(printf 'ret    $0x%x' "$bytes"); fi
  returns=$(awk -v start="$(printf '%08x' "0x$address")" -v start64="$(printf '%016x' "0x$address")" '
    ($1 == start || $1 == start64) && /^[0-9a-f]+ <.*>:$/ { on = 1; next }
    on && /^$/ { exit }
    on && /\tret/ { sub(/^[^\t]*\t/, ""); sub(/ *$/, ""); print }' <<<"$code")
  if [ -z "$returns" ]; then
    echo "$name (at 0x$address): no return found in its code" >&2
    failures=$((failures + 1))
  elif grep -qvxF "$expected" <<<"$returns"; then
    echo "$name: expected every return to be '$expected', found: $(sort -u <<<"$returns" | paste -sd, -)" >&2
    failures=$((failures + 1))
  fi
done <<<"$exports"
((failures == 0)) || exit 1
if [ "$bits" = 32 ]; then
  echo "22 exports each return with ret \$N, N the bytes of their arguments (__stdcall)"
else
  echo "22 exports each return with a plain ret (x64: the caller clears the stack)"
fi
