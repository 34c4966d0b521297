#!/usr/bin/env bash
# The driver inside a real pcscd: this test's own daemon (see pcscd_rig.sh), with a
# reader.conf.d file of its own pointing at two simulated readers (one over TCP, one on a
# pseudo-terminal), and real PC/SC clients (pyscard, pcsc_scan, opensc-tool) on it.
#
# usage: pcscd_end_to_end.sh DRIVER KRDX_SIM CLIENT_PY
set -uo pipefail
driver=$1 client=$3
export KRDX_SIM=$2
python=/usr/bin/python3  # Debian's interpreter, the one python3-pyscard is for
source "$(dirname "$0")/pcscd_rig.sh"

rig_init
"$python" -c 'import smartcard' 2>/dev/null || rig_skip "python3-pyscard is not installed"

rig_start_sim "$rig_scratch/tcp.out" --port 0 --card cpu --control-port 0
tcp_sim=$rig_last_pid
for _ in $(seq 100); do grep -q '^control ' "$rig_scratch/tcp.out" && break; sleep 0.05; done
tcp=$(head -n1 "$rig_scratch/tcp.out")
control=$(sed -n 's/^control //p' "$rig_scratch/tcp.out")
[[ -n $control ]] || rig_fail "krdx-sim printed no control address"
rig_start_sim "$rig_scratch/pty.out" --pty --card a
pty=$(head -n1 "$rig_scratch/pty.out")

rig_start_pcscd "FRIENDLYNAME \"KRDX network\"
DEVICENAME   tcp:$tcp
LIBPATH      $driver

FRIENDLYNAME \"KRDX serial\"
DEVICENAME   $pty
LIBPATH      $driver

FRIENDLYNAME \"KRDX misnamed\"
DEVICENAME   tcp:localhost:25355
LIBPATH      $driver"

KRDX_SIM_TCP="$tcp" KRDX_SIM_CONTROL="$control" KRDX_SIM_PID="$tcp_sim" \
  KRDX_MORE_PIDS="$rig_scratch/more.pids" "$python" "$client" || rig_fail "PC/SC client checks"

echo "-- pcsc_scan"
timeout 20 pcsc_scan -t 2 -n 2>&1 | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' >"$rig_scratch/scan.txt"
grep -q "KRDX network" "$rig_scratch/scan.txt" || { cat "$rig_scratch/scan.txt"; rig_fail "pcsc_scan does not list the network reader"; }
grep -q "3B 80 80 01 01" "$rig_scratch/scan.txt" || { cat "$rig_scratch/scan.txt"; rig_fail "pcsc_scan shows no CPU card ATR"; }

echo "-- opensc-tool"
readers=$(timeout 20 opensc-tool --list-readers 2>&1) || { echo "$readers"; rig_fail "opensc-tool --list-readers"; }
echo "$readers"
grep -q "KRDX network" <<<"$readers" || rig_fail "opensc-tool does not list the network reader"
grep -q "KRDX serial" <<<"$readers" || rig_fail "opensc-tool does not list the serial reader"
atr=$(timeout 20 opensc-tool --reader 0 --atr 2>&1) || { echo "$atr"; rig_fail "opensc-tool --atr"; }
echo "$atr"
grep -qi "3b:80:80:01:01" <<<"$atr" || rig_fail "opensc-tool shows another ATR"

echo "-- a DEVICENAME the driver cannot use"
# pcscd says only that the port did not open; the driver's own line beside it says why.
grep -q 'ifd-krdx: reader .* not opened: DEVICENAME "tcp:localhost:25355": "localhost" is no dotted IPv4 address' \
  "$rig_scratch/pcscd.log" || rig_fail "pcscd's log gives no reason for the misnamed reader"
grep -q "KRDX misnamed" "$rig_scratch/scan.txt" && rig_fail "pcsc_scan lists the misnamed reader"

rig_passed=1
echo "pcscd end to end: passed"
