# Sourced by every script and test that runs Windows programs under Wine: the loader of
# each flavour, the prefix, the wineserver, and whether this machine runs 32-bit x86
# programs at all.
#
#   KRDX_I386=auto|yes|no   the answer of the 32-bit probe: auto (the default) runs a tiny
#                           i386 program; yes and no force the answer, so that either path
#                           of the 32-bit suite can be tried on any machine.
#
# Debian's `wine` wrapper, and with it wineboot, msiexec and `wine reg`, always starts the
# 32-bit loader once wine32 is installed, and that loader cannot start where the kernel
# refuses i386 programs, not even for 64-bit programs. So nothing here goes through the
# wrapper: each flavour calls its own loader, and WINELOADER names it for the processes
# Wine starts itself.
#
#   krdx_wine_use ARCH [PREFIX]   ARCH i686 or x86_64: exports WINELOADER, WINEPREFIX
#                                 (PREFIX, or the one already set) and WINEDEBUG
#   krdx_wine PROGRAM [ARGS...]   runs a Windows program or a Wine builtin (wineboot, reg,
#                                 msiexec, ...) with that loader
#   krdx_wine_prefix              creates $WINEPREFIX (wineboot -i), once at a time
#   krdx_wineserver [ARGS...]     the wineserver itself, without the wrapper's -p0
#   krdx_i386_probe               sets and exports KRDX_I386_RUNS (yes|no) and
#                                 KRDX_I386_WHY (why, in a few words), once per run

KRDX_WINE64_LOADER=/usr/lib/wine/wine64
KRDX_WINE32_LOADER=/usr/lib/wine/wine

krdx_wine_loader() {
  case $1 in
    x86_64) echo "$KRDX_WINE64_LOADER" ;;
    i686) echo "$KRDX_WINE32_LOADER" ;;
    *) echo "unknown Windows architecture $1 (i686 or x86_64)" >&2; return 2 ;;
  esac
}

krdx_wine_use() {
  WINELOADER=$(krdx_wine_loader "$1") || return
  WINEPREFIX=${2:-${WINEPREFIX:?no Wine prefix given}}
  WINEDEBUG=${WINEDEBUG:--all}
  export WINELOADER WINEPREFIX WINEDEBUG
}

krdx_wine() {
  "${WINELOADER:?krdx_wine_use first}" "$@"
}

krdx_wineserver() {
  local server=/usr/lib/wine/wineserver64
  [ -x "$server" ] || server=/usr/lib/wine/wineserver32
  "$server" "$@"
}

# No Mono or Gecko installers: nothing here needs them. Parallel callers wait on a lock so
# that only one creates the prefix; wineboot's output goes to a log, shown when it fails.
krdx_wine_prefix() {
  local log="$WINEPREFIX.boot.log" status=0
  mkdir -p "$(dirname "$WINEPREFIX")"
  {
    flock 9
    WINEDLLOVERRIDES="mscoree,mshtml=" krdx_wine wineboot -i >"$log" 2>&1 || status=$?
  } 9>"$WINEPREFIX.lock"
  if [ "$status" != 0 ]; then
    echo "wineboot -i with $WINELOADER for $WINEPREFIX failed ($status):" >&2
    cat "$log" >&2
    return "$status"
  fi
}

# Runs a 96-byte static i386 program that only exits with status 42 (mov eax,1; mov ebx,42;
# int 0x80). A kernel without 32-bit support refuses it with "Exec format error". Where it
# runs only because an emulator took i386 programs through binfmt_misc, Wine would run
# under that emulator too, far too slowly for the suite: that counts as no.
krdx_i386_try() {
  local dir program status=0 message handler
  dir=$(mktemp -d "${TMPDIR:-/tmp}/krdx-i386-probe.XXXXXX")
  program=$dir/exit42
  printf '%b' '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$program"
  chmod +x "$program"
  message=$("$program" 2>&1) || status=$?
  rm -rf "$dir"
  handler=$(krdx_i386_binfmt_handler)
  if [ "$status" = 42 ] && [ -z "$handler" ]; then
    KRDX_I386_RUNS=yes KRDX_I386_WHY="a tiny i386 program ran"
  elif [ "$status" = 42 ]; then
    KRDX_I386_RUNS=no
    KRDX_I386_WHY="i386 programs run only through the emulator $handler registered in binfmt_misc"
  else
    KRDX_I386_RUNS=no
    KRDX_I386_WHY="a tiny i386 program did not run: status $status${message:+ (${message##*: })}"
  fi
}

# The enabled binfmt_misc entry, if any, that takes i386 ELF programs.
krdx_i386_binfmt_handler() {
  local entry
  for entry in /proc/sys/fs/binfmt_misc/*; do
    [ -f "$entry" ] && [ "$(head -n 1 "$entry" 2>/dev/null)" = enabled ] || continue
    grep -q '^magic 7f454c46010101000000000000000000020003' "$entry" 2>/dev/null &&
      { sed -n 's/^interpreter //p' "$entry"; return; }
  done
  return 0
}

krdx_i386_probe() {
  [ -n "${KRDX_I386_RUNS:-}" ] && return 0
  case ${KRDX_I386:-auto} in
    yes) KRDX_I386_RUNS=yes KRDX_I386_WHY="KRDX_I386=yes forces it" ;;
    no) KRDX_I386_RUNS=no KRDX_I386_WHY="KRDX_I386=no forces it" ;;
    auto) krdx_i386_try ;;
    *) echo "KRDX_I386 is '$KRDX_I386': auto, yes or no" >&2; return 2 ;;
  esac
  export KRDX_I386_RUNS KRDX_I386_WHY
}
