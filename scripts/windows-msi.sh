#!/usr/bin/env bash
# Makes the per-machine MSI with wixl from the Windows package's staged tree
# (scripts/windows-package.sh), checks its tables, and then, unless KRDX_MSI_WINE=0,
# installs, upgrades and uninstalls it under 64-bit Wine (tests/windows_cli/msi_install.sh).
# Usage: scripts/windows-msi.sh STAGED_ROOT VERSION OUTPUT_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath "$1") version=$2 out=$(realpath -m "$3")
msi=$out/krdx-$version-x64.msi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds the MSI of a version from the tree.
make_msi() {
  local version=$1 output=$2
  /usr/bin/python3 packaging/windows/krdx-msi.py "$root" "$version" "$work/krdx.wxs"
  (cd "$root" && wixl -a x64 -o "$output" "$work/krdx.wxs")
  # wixl writes RemoveFile rows for folders only: the service's logs (named, as Wine's
  # installer takes no wildcards there) go with their folder on uninstall.
  local name
  for name in serve.log serve.log.old; do
    msibuild "$output" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \
\`DirProperty\`, \`InstallMode\`) VALUES ('Remove_$name', 'C_settings', '$name', 'LOGDIR', 2)"
  done
}

mkdir -p "$out"
rm -f "$msi"
make_msi "$version" "$msi"

fail() { echo "MSI: $*" >&2; exit 1; }
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
table Property | grep -qx $'ProductVersion\t'"$version" || fail "ProductVersion is not $version"
table Property | grep -qx $'UpgradeCode\t{6A0C3F5E-2B7D-4C1A-9E58-3D1F0B7A2C44}' ||
  fail "the UpgradeCode changed"
table Property | grep -qx $'LISTEN\t127.0.0.1:18088' || fail "LISTEN is not 127.0.0.1:18088"
table Property | grep -qx $'ALLUSERS\t1' || fail "not per machine"
# The service: own process (16), automatic start (2), run as krdx.exe serve --service.
table ServiceInstall | grep -q $'^KrdxService\tkrdx\t[^\t]*\t16\t2\t1\t.*serve --service\tC_win64_krdx.exe' ||
  fail "the service is not krdx.exe serve --service with automatic start"
table Upgrade | grep -q '{6A0C3F5E-2B7D-4C1A-9E58-3D1F0B7A2C44}' || fail "no upgrade of older versions"
files=$(table File | cut -f 3)
for file in krdx.exe krdxReadCardDriver.dll krdxReadCardDriver.lib libkrdxReadCardDriver.dll.a \
            krdxReadCardDriver.h krdxReadCardDriver.def windows.md service.md read_cards.py \
            _library.py README-windows.txt; do
  grep -q "|$file\$\|^$file\$" <<<"$files" || fail "$file missing"
done
echo "$msi: $(stat -c %s "$msi") bytes, $(wc -l <<<"$files") files"

if [ "${KRDX_MSI_WINE:-1}" != 0 ]; then
  # The next version, installed over this one: an upgrade in place.
  make_msi "${version%.*}.$((${version##*.} + 1))" "$work/next.msi"
  tests/windows_cli/msi_install.sh "$msi" "$work/next.msi" "$out/wineprefix-msi"
fi
