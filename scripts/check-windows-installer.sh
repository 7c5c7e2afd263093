#!/bin/bash
# The Windows installer under Wine, in the prefix of make test-windows (run by
# scripts/test-windows.sh, which sets WINEPREFIX):
#   scripts/check-windows-installer.sh <build folder> <Windows prefix's bin folder>
# installs silently; the installed Tolvane.exe starts at the next logon (a new
# Wine session runs the Run entries as Windows does at logon), a page of a Windows program reads the card and the status over
# ws://127.0.0.1:10081, a Linux program's connection is refused (it has no
# Windows owner), the end of the session ends the program, and the silent
# uninstall leaves nothing of what was installed.
set -euo pipefail
build=$(realpath "$1")
prefix_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
installer=$(ls "$build"/package/Tolvane-*-win32.exe 2>/dev/null | head -1 || true)
if [ -z "$installer" ]; then
    echo "Installer check: no installer in $build/package (make package-windows)" >&2
    exit 1
fi
: "${WINEPREFIX:?}"
# A Chinese Windows: the reader's texts come in GBK.
wine() { env LC_ALL=zh_CN.UTF-8 wine "$@"; }
wineboot() { env LC_ALL=zh_CN.UTF-8 wineboot "$@"; }
fail() {
    echo "Installer check FAILED: $*" >&2
    exit 1
}
program_files="$WINEPREFIX/drive_c/Program Files/Tolvane"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvane/Tolvane.lnk"

# Nothing of the program may be running or installed from an earlier run.
[ ! -e "$program_files" ] || fail "$program_files exists before the install"
wine "$installer" /S
[ -f "$program_files/Tolvane.exe" ] && [ -f "$program_files/SDTAPI.dll" ] \
    && [ -f "$program_files/platforms/qwindows.dll" ] || fail "the program's files are not in Program Files"
[ -f "$shortcut" ] || fail "no Start menu entry"
autostart=$(wine reg query "$run_key" /v Tolvane 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
[ -n "$autostart" ] || fail "no autostart entry"
echo "Installer check: installed silently, Start menu entry and autostart entry $autostart"

# The next logon starts it: a new session of the prefix runs the Run entries.
log="$program_files/log/RunLog.log"
wineserver -k
wineboot
for _ in $(seq 1 60); do
    grep -qa "port is : 10081" "$log" 2>/dev/null && break
    sleep 1
done
grep -qa "port is : 10081" "$log" 2>/dev/null || fail "the installed program does not serve 10081"

probe() {
    env LC_ALL=zh_CN.UTF-8 sh "$here/wine-run.sh" "$build/bin" "$prefix_bin" "$build/tests/WineEnvironment.exe" "$build/tests/WsProbe.exe" "$@"
}
answers=$(probe ws://127.0.0.1:10081 ID_CARD_RED TOLVANE_STATUS | tr -d '\r')
echo "$answers" | sed -n 1p | grep -q '"IDCard":"99000019900101001X"' || fail "no card: $answers"
echo "$answers" | sed -n 1p | grep -q '"Name":"张三"' || fail "the card's name did not come through GBK: $answers"
echo "$answers" | sed -n 2p | grep -q '"reader":true' || fail "no status: $answers"
echo "Installer check: a Windows program's page read the card and the status over 10081"

# A Linux program's connection: no Windows process owns it, so it is refused.
exec 3<>/dev/tcp/127.0.0.1/10081
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:10081\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' >&3 || true
reply=$(timeout 10 cat <&3 || true)
exec 3<&-
case "$reply" in
    *" 101 "*) fail "a Linux program's connection was let in" ;;
esac
grep -qa "Refused the connection from 127.0.0.1 .*the system names no program" "$log" \
    || fail "the refused Linux connection is not in the run log"
echo "Installer check: a Linux program's connection was refused"

# The end of the session ends it cleanly.
wineboot --end-session
for _ in $(seq 1 30); do
    grep -qa "Every part has stopped before the end of the session" "$log" && break
    sleep 1
done
grep -qa "Every part has stopped before the end of the session" "$log" || fail "the end of the session did not end it"
echo "Installer check: the end of the session ended the program"

# The uninstaller goes on from a copy of itself and returns at once; it ends
# the copy that the logon of this new session started.
wine "$program_files/Uninstall.exe" /S
for _ in $(seq 1 60); do
    [ -e "$program_files/Uninstall.exe" ] || break
    sleep 1
done
sleep 1
[ ! -e "$program_files/Tolvane.exe" ] && [ ! -e "$program_files/Uninstall.exe" ] || fail "the uninstaller left the program"
[ ! -e "$shortcut" ] || fail "the uninstaller left the Start menu entry"
wine reg query "$run_key" /v Tolvane >/dev/null 2>&1 && fail "the uninstaller left the autostart entry"
echo "Installer check: uninstalled silently; the run log stays ($(ls "$program_files" 2>/dev/null | tr '\n' ' '))"
