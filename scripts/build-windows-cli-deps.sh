#!/usr/bin/env bash
# What krdx.exe needs in a Windows dependency prefix beyond what scripts/build-windows-deps.sh
# puts there (which includes copies of nlohmann-json and CLI11): cpp-httplib's full single
# header, from Debian's source package. Debian's libcpp-httplib-dev holds only the
# declarations of a Linux library; mingw's -posix compilers take the header as it is.
# Usage: scripts/build-windows-cli-deps.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(realpath -m "$1")
work=$(dirname "$prefix")
mkdir -p "$work/src" "$prefix/include"

[ -f "$prefix/include/httplib.h" ] && exit 0
# Both architectures' builds may run at once: one of them fetches the sources.
exec 9>"$work/src.lock"
flock 9
if ! ls "$work"/src/cpp-httplib-*/httplib.h >/dev/null 2>&1; then
  # build-windows-deps.sh has made sure that apt has deb-src entries.
  (cd "$work/src" && apt-get source --download-only cpp-httplib >/dev/null 2>&1 && \
     dpkg-source -x --no-check cpp-httplib_*.dsc >/dev/null)
fi
flock -u 9
cp "$(ls -d "$work"/src/cpp-httplib-*/ | head -n 1)/httplib.h" "$prefix/include/"
echo "cpp-httplib's header in $prefix"
