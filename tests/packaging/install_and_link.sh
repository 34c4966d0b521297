#!/usr/bin/env bash
# Installs the build into a scratch prefix with `cmake --install`, checks the installed
# tree, builds the host program against it with find_package and with pkg-config, and
# runs both: through a silent TransferFunction, and against the simulator when present.
#
# usage: install_and_link.sh BUILD_DIR SOURCE_DIR [PROGRAM...]
#   PROGRAM: the programs this build has (krdx, krdx-sim), expected in the prefix.
source "$(dirname "$0")/common.sh"
build=$1 source=$2
shift 2
programs=("$@")
here=$(cd "$(dirname "$0")" && pwd)
prefix="$SCRATCH/prefix"
# Where the system's python3 reads packages of a prefix other than /usr.
python_dir=lib/python3/dist-packages
if command -v /usr/bin/python3 >/dev/null; then
  python_dir=$(/usr/bin/python3 -c 'import sys; print("lib/python%d.%d/dist-packages" % sys.version_info[:2])')
fi

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$SCRATCH/install.log" || { cat "$SCRATCH/install.log"; fail "install"; }

libdir=$(dirname "$(find "$prefix" -name 'libkrdxReadCardDriver.so.*.*.*' | head -n1)")
[[ -d $libdir ]] || fail "no versioned shared library installed"
version=$(sed -n 's/^project(krdxReadCardDriver VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
soname=$(objdump -p "$libdir/libkrdxReadCardDriver.so.$version" | awk '/SONAME/ {print $2}')
[[ $soname == "libkrdxReadCardDriver.so.${version%%.*}" ]] || fail "SONAME is '$soname'"
[[ -L $libdir/libkrdxReadCardDriver.so.${version%%.*} ]] || fail "no SONAME link"
[[ -L $libdir/libkrdxReadCardDriver.so ]] || fail "no development link"
for file in include/krdxReadCardDriver.h \
            "${libdir#$prefix/}/pkgconfig/krdxReadCardDriver.pc" \
            "${libdir#$prefix/}/cmake/krdxReadCardDriver/krdxReadCardDriverConfig.cmake" \
            "${libdir#$prefix/}/cmake/krdxReadCardDriver/krdxReadCardDriverConfigVersion.cmake" \
            "$python_dir/krdx/__init__.py" \
            share/doc/krdxreadcarddriver/api.md; do
  [[ -f $prefix/$file ]] || fail "$file not installed"
done
if [[ -f $source/packaging/udev/60-krdx-reader.rules ]]; then
  [[ -f $prefix/lib/udev/rules.d/60-krdx-reader.rules ]] || fail "udev rule not installed"
fi
# The PC/SC driver's bundle (when this build has it): the entry points pcscd calls and
# nothing else leave it, and it needs the library by its SONAME only.
bundle=$prefix/lib/pcsc/drivers/ifd-krdx.bundle/Contents
if [[ -d $bundle ]]; then
  [[ -f $bundle/Info.plist && -f $bundle/Linux/libifd-krdx.so ]] || fail "PC/SC bundle incomplete"
  [[ -f $prefix/etc/reader.conf.d/krdx ]] || fail "reader.conf.d example not installed"
  [[ $(readlink -f "$prefix/lib/pcsc/drivers/serial/libifd-krdx.so") == "$(readlink -f "$bundle/Linux/libifd-krdx.so")" ]] \
    || fail "no reader.conf.d link to the driver"
  python3 - "$bundle/Info.plist" <<'PY' || fail "Info.plist"
import plistlib, sys
info = plistlib.load(open(sys.argv[1], "rb"))
assert info["ifdVendorID"] == "0x051A" and info["ifdProductID"] == "0x511B", info
assert info["CFBundleExecutable"] == "libifd-krdx.so" and info["ifdFriendlyName"], info
PY
  ifd_exports=$(nm -D --defined-only "$bundle/Linux/libifd-krdx.so" | awk '$2 == "T" {print $3}')
  [[ $(grep -c '^IFDH' <<<"$ifd_exports") -eq 10 && $(wc -l <<<"$ifd_exports") -eq 10 ]] \
    || fail "driver exports: $ifd_exports"
  [[ $(objdump -p "$bundle/Linux/libifd-krdx.so" | awk '/SONAME/ {print $2}') == libifd-krdx.so ]] \
    || fail "the driver does not name itself libifd-krdx.so"
  objdump -p "$bundle/Linux/libifd-krdx.so" | grep -q 'NEEDED *libkrdxReadCardDriver.so.1' \
    || fail "the driver does not link the library by its SONAME"
  if objdump -p "$bundle/Linux/libifd-krdx.so" | grep -Eq 'R(UN)?PATH'; then
    fail "the installed driver keeps a build-tree run path"
  fi
fi
if [[ -f $source/packaging/systemd/krdx-serve.service.in && -x $prefix/bin/krdx ]]; then
  [[ -f $prefix/lib/systemd/user/krdx-serve.service ]] || fail "systemd user unit not installed"
  # Its documentation is the service page of this prefix, which is there.
  unit_doc=$(sed -n 's|^Documentation=file://||p' "$prefix/lib/systemd/user/krdx-serve.service")
  [[ $unit_doc == "$prefix/share/doc/krdxreadcarddriver/service.md" && -f $unit_doc ]] \
    || fail "the unit's Documentation= names '$unit_doc', not this prefix's service.md"
fi
# Only the 22 exports leave the library.
exports=$(nm -D --defined-only "$libdir/libkrdxReadCardDriver.so.$version" | awk '$2 == "T" {print $3}' | sort)
[[ $(grep -c '^KRDX' <<<"$exports") -eq 22 && $(wc -l <<<"$exports") -eq 22 ]] \
  || fail "exported functions: $exports"
# The programs run from the prefix, finding the library beside them.
sim=""
for program in "${programs[@]}"; do
  [[ -x $prefix/bin/$program ]] || fail "$program not installed"
  env -u LD_LIBRARY_PATH "$prefix/bin/$program" --help >/dev/null || fail "installed $program does not run"
  [[ $program == krdx-sim ]] && sim="$prefix/bin/krdx-sim"
done

step "host program through find_package"
cmake -S "$here/host" -B "$SCRATCH/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$(host_cflags)" -DCMAKE_EXE_LINKER_FLAGS="$(host_cflags)" >/dev/null
cmake --build "$SCRATCH/host-cmake" >/dev/null
host_cmake="$SCRATCH/host-cmake/host"

step "host program through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[[ $(pkg-config --modversion krdxReadCardDriver) == "$version" ]] || fail "pkg-config version"
host_pc="$SCRATCH/host-pc"
# shellcheck disable=SC2046
cc $(host_cflags) -Wall -Wextra -Werror -o "$host_pc" "$here/host/host.c" \
  $(pkg-config --cflags --libs krdxReadCardDriver) \
  -Wl,-rpath,"$(pkg-config --variable=libdir krdxReadCardDriver)"

for host in "$host_cmake" "$host_pc"; do
  step "$(basename "$host") silent"
  env -u LD_LIBRARY_PATH "$host" silent || fail "$host silent"
done

# The installed binding finds the library installed beside it, with no search path set.
# (Skipped for sanitized builds: the interpreter would need the sanitizer runtimes preloaded.)
if [[ -z $(host_cflags) ]] && command -v /usr/bin/python3 >/dev/null; then
  step "installed Python binding"
  env -u KRDX_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$python_dir" \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$libdir" <<'PY' || fail "installed binding"
import os
import sys
import krdx
reader = krdx.Reader(transfer=lambda direction, data: direction == 0 or None)
loaded = krdx.load_library()._name
assert os.path.dirname(os.path.realpath(loaded)) == os.path.realpath(sys.argv[1]), loaded
assert reader.error_code == 0
try:
    reader.beep()
    raise SystemExit("beep without an answer succeeded")
except krdx.ReaderError as error:
    assert error.code == 3, error.code
assert reader.id_error_name(24) == "TIEC_CONNECT_SERVER"
reader.close()
print("ok: installed binding loads the installed library")
PY
fi

if [[ -n $sim ]]; then
  start_sim env -u LD_LIBRARY_PATH "$sim" --card a
  for host in "$host_cmake" "$host_pc"; do
    step "$(basename "$host") against the simulator at $SIM_HOST:$SIM_PORT"
    env -u LD_LIBRARY_PATH "$host" tcp "$SIM_HOST" "$SIM_PORT" || fail "$host tcp"
  done
else
  echo "no simulator in this build: TCP runs skipped"
fi
echo "install and link: all checks passed"
