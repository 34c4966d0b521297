#!/usr/bin/env bash
# What a user of the Debian package sees: the package unpacked into ROOT, its bundle in
# the place of pcscd's driver folder, its library in its lib dir, a reader.conf.d entry
# as docs/pcsc.md gives it, the packaged krdx-sim on TCP, and pcsc_scan listing the
# reader and the card's ATR. Run by the package test (tests/packaging/deb_package.sh).
#
# usage: packaged_driver.sh ROOT LIBDIR      (LIBDIR as inside the package: /usr/lib/...)
set -uo pipefail
root=$1 libdir=$2
export KRDX_SIM=$root/usr/bin/krdx-sim
source "$(dirname "$0")/pcscd_rig.sh"

rig_init
[[ -d /usr/lib/pcsc/drivers ]] || rig_skip "no /usr/lib/pcsc/drivers to stand in for"
command -v pcsc_scan >/dev/null || rig_skip "pcsc_scan is not installed"
export LD_LIBRARY_PATH=$root$libdir
rig_start_sim "$rig_scratch/sim.out" --port 0 --card cpu
RIG_DRIVERS_DIR=$root/usr/lib/pcsc/drivers rig_start_pcscd "FRIENDLYNAME \"KRDX packaged\"
DEVICENAME   tcp:$(head -n1 "$rig_scratch/sim.out")
LIBPATH      /usr/lib/pcsc/drivers/serial/libifd-krdx.so"

timeout 20 pcsc_scan -t 2 -n 2>&1 | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$rig_scratch/scan.txt"
grep -q "KRDX packaged" "$rig_scratch/scan.txt" || { cat "$rig_scratch/scan.txt"; rig_fail "pcsc_scan does not list the packaged driver's reader"; }
grep -q "3B 80 80 01 01" "$rig_scratch/scan.txt" || { cat "$rig_scratch/scan.txt"; rig_fail "pcsc_scan shows no card ATR"; }
grep -n "KRDX Contactless Reader\|ifd-krdx" "$rig_scratch/pcscd.log" | head -5
rig_passed=1
echo "packaged driver in pcscd: passed"
