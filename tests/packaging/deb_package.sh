#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its control data and contents with
# dpkg-deb, unpacks it into a throw-away root and builds and runs the host program
# against that root through pkg-config.
#
# usage: deb_package.sh BUILD_DIR SOURCE_DIR [PROGRAM...]
source "$(dirname "$0")/common.sh"
build=$1 source=$2
shift 2
programs=("$@")
here=$(cd "$(dirname "$0")" && pwd)

step "cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1 \
  || { cat "$SCRATCH/cpack.log"; fail "cpack"; }
# CPack warns of any shared object it cannot list in shlibs; the package lists its own.
if grep -i "missing soname" "$SCRATCH/cpack.log"; then fail "cpack warns of a missing SONAME"; fi
deb=$(find "$SCRATCH/out" -maxdepth 1 -name '*.deb' | head -n1)
[[ -f $deb ]] || fail "no .deb produced"
echo "package: $(basename "$deb")"

step "control data"
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^project(krdxReadCardDriver VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[[ $(field Package) == krdxreadcarddriver ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
# The project's maintainers at a reserved domain: neither a local account nor a person.
[[ $(field Maintainer) == "krdxReadCardDriver maintainers <maintainers@krdx.invalid>" ]] \
  || fail "Maintainer is '$(field Maintainer)'"
depends=$(field Depends)
echo "Depends: $depends"
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for needed in libc6 libjpeg62-turbo libstdc++6; do
  grep -Fqx "$needed" <<<"$depends_names" || fail "Depends lacks $needed"
done
dpkg-deb -e "$deb" "$SCRATCH/control"
grep -qx 'activate-noawait ldconfig' "$SCRATCH/control/triggers" || fail "no ldconfig trigger"
grep -q '^libkrdxReadCardDriver 1 krdxreadcarddriver' "$SCRATCH/control/shlibs" || fail "shlibs: $(cat "$SCRATCH/control/shlibs" 2>/dev/null)"
# The PC/SC driver is a plugin: no line of its own.
[[ $(grep -c . "$SCRATCH/control/shlibs") -eq 1 ]] || fail "shlibs: $(cat "$SCRATCH/control/shlibs")"
[[ -x $SCRATCH/control/postinst ]] || fail "postinst missing or not executable"

# apt resolves the package's dependencies from this machine's archives, as on a fresh one.
if command -v apt-get >/dev/null; then
  step "apt-get install --simulate"
  apt-get install --simulate "$deb" >"$SCRATCH/apt.log" 2>&1 || { cat "$SCRATCH/apt.log"; fail "apt-get cannot install the package"; }
  grep -q '^Inst krdxreadcarddriver ' "$SCRATCH/apt.log" || { cat "$SCRATCH/apt.log"; fail "apt-get would not install the package"; }
fi

step "contents"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$SCRATCH/contents"
expect() { grep -qx -- "$1" "$SCRATCH/contents" || fail "package lacks $1"; }
libdir=$(grep -E '/libkrdxReadCardDriver\.so\.[0-9]+\.[0-9]+\.[0-9]+$' "$SCRATCH/contents" | head -n1 | xargs -r dirname)
[[ $libdir == /usr/lib* ]] || fail "library not below /usr/lib"
expect "$libdir/libkrdxReadCardDriver.so.$version"
expect "$libdir/libkrdxReadCardDriver.so.${version%%.*}"
expect "$libdir/libkrdxReadCardDriver.so"
expect /usr/include/krdxReadCardDriver.h
expect "$libdir/pkgconfig/krdxReadCardDriver.pc"
expect "$libdir/cmake/krdxReadCardDriver/krdxReadCardDriverConfig.cmake"
expect "$libdir/cmake/krdxReadCardDriver/krdxReadCardDriverTargets.cmake"
expect /usr/lib/python3/dist-packages/krdx/__init__.py
expect /usr/share/doc/krdxreadcarddriver/api.md
for sample in csharp/ReadCards.cs java/ReadCards.java python/read_cards.py; do
  expect "/usr/share/doc/krdxreadcarddriver/samples/$sample"
done
for program in "${programs[@]}"; do expect "/usr/bin/$program"; done
if [[ -f $source/packaging/udev/60-krdx-reader.rules ]]; then
  expect /usr/lib/udev/rules.d/60-krdx-reader.rules
fi
# The PC/SC driver's bundle where Debian's pcscd looks, and its commented reader.conf.d
# example, a conffile.
if grep -q '/ifd-krdx.bundle/' "$SCRATCH/contents"; then
  expect /usr/lib/pcsc/drivers/ifd-krdx.bundle/Contents/Info.plist
  expect /usr/lib/pcsc/drivers/ifd-krdx.bundle/Contents/Linux/libifd-krdx.so
  expect /usr/lib/pcsc/drivers/serial/libifd-krdx.so
  expect /etc/reader.conf.d/krdx
  grep -qx /etc/reader.conf.d/krdx "$SCRATCH/control/conffiles" || fail "reader.conf.d example is no conffile"
fi
# Nothing outside /usr but that example, and no file of the build tree.
if grep -Ev '^/usr(/|$)|^/$|^/etc/$|^/etc/reader\.conf\.d/(krdx)?$' "$SCRATCH/contents"; then
  fail "files outside /usr"
fi
if [[ -f $source/packaging/systemd/krdx-serve.service.in && " ${programs[*]} " == *" krdx "* ]]; then
  expect /usr/lib/systemd/user/krdx-serve.service
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/user/krdx-serve.service |
    grep -qx 'Documentation=file:///usr/share/doc/krdxreadcarddriver/service.md' \
    || fail "the packaged unit's Documentation= is not /usr/share/doc/krdxreadcarddriver/service.md"
  expect /usr/share/doc/krdxreadcarddriver/service.md
fi
if grep -q "$build" "$SCRATCH/contents"; then fail "build paths in the package"; fi
# Every file root-owned.
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$'; then fail "files not owned by root"; fi

step "unpacked into a throw-away root, host program through pkg-config"
root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root"
export PKG_CONFIG_PATH="$root$libdir/pkgconfig"
export PKG_CONFIG_LIBDIR="$PKG_CONFIG_PATH"
# shellcheck disable=SC2046
cc $(host_cflags) -Wall -Wextra -Werror -o "$SCRATCH/host" "$here/host/host.c" \
  $(pkg-config --cflags --libs krdxReadCardDriver)
pkg-config --cflags krdxReadCardDriver | grep -q -- "-I$root" || fail "pkg-config cflags do not point into the unpacked root"
LD_LIBRARY_PATH="$root$libdir" "$SCRATCH/host" silent || fail "host program against the unpacked package"
if [[ " ${programs[*]} " == *" krdx "* ]]; then
  LD_LIBRARY_PATH="$root$libdir" "$root/usr/bin/krdx" --help >/dev/null || fail "packaged krdx does not run"
fi
# The packaged PC/SC driver in a pcscd of its own, as a user who added a reader.conf.d
# entry would run it (skipped where this machine cannot run a private pcscd).
if [[ -f $root/usr/lib/pcsc/drivers/ifd-krdx.bundle/Contents/Linux/libifd-krdx.so && -x $root/usr/bin/krdx-sim ]]; then
  step "packaged PC/SC driver in pcscd"
  status=0
  bash "$source/tests/pcsc/packaged_driver.sh" "$root" "$libdir" || status=$?
  [[ $status -eq 0 || $status -eq 77 ]] || fail "the packaged PC/SC driver"
fi
echo "debian package: all checks passed"
