#!/usr/bin/env bash
# The MSI under 64-bit Wine, in a prefix of its own made afresh: a quiet install with the
# installer's properties, the service krdx answering on its port with those settings,
# an upgrade in place to the next version, then uninstall and nothing left behind (files,
# service, registry).
# Wine ends a prefix's services about 2 s after its last ordinary process: a cmd.exe
# waits on a pipe for the whole test.
# Usage: msi_install.sh MSI NEXT_VERSION_MSI WINEPREFIX
set -euo pipefail
msi=$(realpath "$1") next=$(realpath "$2")
export WINEPREFIX=$(realpath -m "$3")
export WINELOADER=/usr/lib/wine/wine64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$WINELOADER
drive=$WINEPREFIX/drive_c

fail() { echo "MSI under Wine: $*" >&2; exit 1; }
keeper= pipe=
cleanup() {
  exec 8>&-
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null
  rm -f "$pipe"
  WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
# The prefix's set-up goes on after wineboot returns: an install during it is cut short.
/usr/lib/wine/wineserver -w
# The cmd.exe reads a pipe that this script holds open: it ends with the script.
pipe=$(dirname "$WINEPREFIX")/msi-keeper.pipe
rm -f "$pipe"
mkfifo "$pipe"
"$wine" cmd.exe /k <"$pipe" >/dev/null 2>&1 &
keeper=$!
exec 8>"$pipe"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
origins="https://desk.example.org https://counter.example.org"
logs=$(dirname "$WINEPREFIX")
msiexec() { "$wine" msiexec "$@" /l*v "$(winepath -w "$logs/msiexec-${1#/}-$(basename "$2" .msi).log")" >/dev/null 2>&1; }
winepath() { "$wine" winepath "$@" 2>/dev/null | tr -d '\r'; }
registry() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
service_config() { registry 'HKLM\SYSTEM\CurrentControlSet\Services\krdx'; }

# Waits until the service answers its status on the port; prints the answer.
status() {
  for _ in $(seq 100); do
    if answer=$(curl -sf --max-time 2 "http://127.0.0.1:$port/api/v1/status"); then
      echo "$answer"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

msiexec /i "$msi" /qn LISTEN="127.0.0.1:$port" SERVER=127.0.0.1:7100 ALLOWORIGINS="$origins" ||
  fail "msiexec /i failed (its log is in $logs)"
answer=$(status) || fail "the service does not answer on 127.0.0.1:$port after the install"
grep -q '"ok":true' <<<"$answer" || fail "status: $answer"
echo "installed; the service answers on 127.0.0.1:$port: $answer"
headers=$(curl -s -D - -o /dev/null -H "Origin: https://counter.example.org" \
  "http://127.0.0.1:$port/api/v1/status" | tr -d '\r')
grep -qi '^Access-Control-Allow-Origin: https://counter.example.org' <<<"$headers" ||
  fail "ALLOWORIGINS did not reach the service: $headers"
refused=$(curl -s -o /dev/null -w '%{http_code}' -H "Origin: https://elsewhere.example" \
  "http://127.0.0.1:$port/api/v1/status")
[ "$refused" = 403 ] || fail "another origin got $refused"
settings=$(registry 'HKLM\SOFTWARE\krdx\Service')
grep -q 'server.*127.0.0.1:7100' <<<"$settings" || fail "settings: $settings"
config=$(service_config)
grep -q 'Start.*REG_DWORD.*0x2$' <<<"$config" || fail "the service does not start automatically: $config"
grep -q 'ImagePath.*krdx.exe serve --service' <<<"$config" || fail "the service's program: $config"
for file in "Program Files/krdx/krdx.exe" "Program Files/krdx/docs/windows.md" \
            "Program Files/krdx/samples/python/krdx/__init__.py" \
            "Program Files/krdx/lib/win32/krdxReadCardDriver.lib" \
            windows/system32/krdxReadCardDriver.dll windows/syswow64/krdxReadCardDriver.dll; do
  [ -f "$drive/$file" ] || fail "$file not installed"
done
[ -f "$drive/ProgramData/krdx/serve.log" ] || fail "no service log under ProgramData"
grep -q 'GET /api/v1/status 200' "$drive/ProgramData/krdx/serve.log" || fail "the log lacks the requests"

msiexec /i "$next" /qn LISTEN="127.0.0.1:$port" || fail "the upgrade failed"
answer=$(status) || fail "the service does not answer after the upgrade"
products=$(registry 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
  grep -c 'DisplayName.*krdx card reader driver' || true)
[ "$products" = 1 ] || fail "$products products installed after the upgrade"
grep -q "\"version\"" <<<"$answer" || fail "status after the upgrade: $answer"
echo "upgraded in place: one product, the service answers"

msiexec /x "$next" /qn || fail "msiexec /x failed"
left=()
for file in "Program Files/krdx" windows/system32/krdxReadCardDriver.dll \
            windows/syswow64/krdxReadCardDriver.dll ProgramData/krdx; do
  [ -e "$drive/$file" ] && left+=("$file")
done
service_config | grep -q ImagePath && left+=("the service krdx")
registry 'HKLM\SOFTWARE\krdx' | grep -q . && left+=('HKLM\SOFTWARE\krdx')
registry 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
  grep -q 'krdx card reader driver' && left+=("the uninstall entry")
curl -sf --max-time 2 "http://127.0.0.1:$port/api/v1/status" >/dev/null && left+=("a service on $port")
((${#left[@]} == 0)) || fail "left behind after uninstall: ${left[*]}"
echo "uninstalled; nothing left behind (files, service, registry)"
