#!/bin/bash
# The Windows installer under Wine, in the prefix of make test-windows (run by
# scripts/test-windows.sh, which sets WINEPREFIX, on the X server of xvfb-run):
#   scripts/check-windows-installer.sh <build folder> <Windows prefix's bin folder> <Linux build folder>
# installs silently; the installed Tolvane.exe starts at the next logon (a new
# Wine session runs the Run entries as Windows does at logon), a page of a
# Windows program reads the card and the status over ws://127.0.0.1:10081,
# then asks for a face: with the Linux build's stand-in face services as its
# face services (the face API over HTTPS, verified against caFile) and the
# demo clip as its camera, a click on 开始采集 through X collects the photo the
# page receives. A Linux program's connection is refused (it has no Windows
# owner), the end of the session ends the program, and the silent uninstall
# leaves nothing of what was installed.
set -euo pipefail
build=$(realpath "$1")
prefix_bin=$2
linux_build=$(realpath "$3")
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

# The face photo. The stand-in face services take ports the system chooses.
standin="$linux_build/bin/facestandin"
clip="$build/bin/facedemo.avi"
[ -x "$standin" ] || fail "no stand-in face services at $standin (make test-windows builds them)"
[ -s "$clip" ] || fail "no demo clip at $clip (make windows copies it there)"
command -v xdotool >/dev/null || fail "xdotool is missing: make deps installs it"
work="$build/installer-check"
rm -rf "$work"
mkdir -p "$work"
# Only the thresholds, as make run serves them: a "base" object would move the
# service addresses away from the stand-ins.
cat > "$work/facesetting.json" <<'JSON'
{"face": {"facecount": "0.1|0.2", "illumination": "80|300", "blur": "0.1|0.3", "width": "180|300",
          "height": "180|300", "left": "200|300", "top": "160|300", "rotation": "-5|5"}}
JSON
token="$$.$(date +%s).$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')"
"$standin" --http-port 0 --https-port 0 --settings-file "$work/facesetting.json" \
    --ca-out "$work/standin-ca.pem" --ready-token "$token" > "$work/facestandin.log" 2>&1 &
standin_pid=$!
probe_pid=""
trap 'kill "$standin_pid" $probe_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 300); do
    grep -qF "ready $token" "$work/facestandin.log" && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
done
ready=$(grep -F "ready $token" "$work/facestandin.log") \
    || fail "the stand-in face services did not start: $(cat "$work/facestandin.log")"
http_port=$(echo "$ready" | sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\) .*|\1|p')
https_port=$(echo "$ready" | sed -n 's|.*https://127\.0\.0\.1:\([0-9]*\),.*|\1|p')
[ -n "$http_port" ] && [ -n "$https_port" ] || fail "no ports in the stand-in's line: $ready"

# Setup.ini of the installed program (its folder is writable under Wine, which
# has no access lists). Windows paths; a backslash is written doubled, as
# Qt's INI format reads it. The probe's handshake has no Origin, so no consent
# is asked for it.
windows_path() { winepath -w "$1" | tr -d '\r'; }
ini_text() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
authority=$(windows_path "$work/standin-ca.pem")
services="http://127.0.0.1:$http_port"
printf '[base]\nfaceApiUrl=https://127.0.0.1:%s\ncaFile=%s\nauthUrl=%s/auth\nvalidUrl=%s/valid/detect\ncheckUrl=%s/dunmere/faceCheck/baiduFaceCheck\nfileUrl=%s/pravon/iccardURLTotal/facesetting.json\nvideoSource=%s\n' \
    "$https_port" "$(ini_text "$authority")" "$services" "$services" "$services" "$services" \
    "$(ini_text "$(windows_path "$clip")")" > "$program_files/Setup.ini"

# A new session starts it again with these settings, as the logon above did.
log_start=$(wc -c < "$log")
# The lines since then; the log is in the system's code page, GBK here.
new_log() { tail -c +"$((log_start + 1))" "$log" 2>/dev/null | iconv -f GBK -t UTF-8 -c; }
wineserver -k
wineboot
for _ in $(seq 1 60); do
    new_log | grep -qa "port is : 10081" && break
    sleep 1
done
new_log | grep -qa "port is : 10081" || fail "the installed program does not serve 10081 after its new start"

# The page's face request opens the window on the face page; its photo comes
# once the clerk has collected it, so the probe waits minutes for it.
probe --wait=240 ws://127.0.0.1:10081 ID_FACE_RED > "$work/face-answer.txt" 2> "$work/probe.log" &
probe_pid=$!
# Wine names the window in UTF-8 only in _NET_WM_NAME, which xdotool does not
# search: the program's visible windows are asked for it one by one. The one
# at the face page's size: a window minimised at start is made anew.
title='身份证人脸信息采集程序'
find_window() {
    local id
    for id in $(xdotool search --onlyvisible --classname '^tolvane\.exe$' 2>/dev/null); do
        xprop -id "$id" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$title\"" \
            && xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: 1024x700" \
            && { echo "$id"; return 0; }
    done
    return 0
}
window=""
for _ in $(seq 1 60); do
    window=$(find_window)
    [ -n "$window" ] && new_log | grep -qa "Face request .* opened" && break
    sleep 1
done
[ -n "$window" ] || fail "the window did not come up for the page's face request"
new_log | grep -qa "Face request .* opened" || fail "the page's face request was not opened"
echo "Installer check: the face request brought the window up on the face page"

# The clerk clicks 开始采集, whose middle is 129, 591 from the window's top
# left (below the toolbar). While a collection runs the button is greyed, so a
# click once more after one that came before the page was ready starts
# nothing twice.
detected() { grep -q "^https POST /rest/2.0/face/v3/detect " "$work/facestandin.log"; }
for _ in 1 2 3; do
    xdotool windowfocus "$window" 2>/dev/null || true
    xdotool mousemove --window "$window" 129 591 click 1
    for _ in $(seq 1 20); do
        detected && break 2
        sleep 1
    done
done
detected || fail "a click on 开始采集 started no collection: $(new_log | tail -n 20)"
# The probe gives up after its own wait; a process that Wine does not end is
# not waited for beyond that.
for _ in $(seq 1 300); do
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 1
done
kill -0 "$probe_pid" 2>/dev/null && fail "the page's client has not ended after 300 s"
wait "$probe_pid" || fail "the page got no face photo: $(cat "$work/probe.log"); stand-in: $(tail -n 20 "$work/facestandin.log"); run log: $(new_log | tail -n 20)"
probe_pid=""
size=$(python3 - "$work/face-answer.txt" <<'PY'
import base64, json, sys
reply = json.loads(open(sys.argv[1], encoding="utf-8").read().strip())
photo = base64.b64decode(reply["ImgCode"], validate=True)
if reply.get("type") != 2 or photo[:3] != b"\xff\xd8\xff" or photo[-2:] != b"\xff\xd9":
    sys.exit("not a JPEG face photo")
print(len(photo))
PY
) || fail "the answer is no face photo: $(head -c 300 "$work/face-answer.txt")"
# Judged over HTTPS: the stand-in's face API answered, and the run log says
# it was reached so, its certificate verified with caFile's authority.
grep -q "^https POST /rest/2.0/face/v3/detect .* 200 " "$work/facestandin.log" \
    || fail "the face API was not asked over HTTPS: $(cat "$work/facestandin.log")"
new_log | grep -aF "face API: https://127.0.0.1:$https_port reached over HTTPS, its certificate verified" \
    | grep -qaF "caFile $authority" || fail "the run log does not say the face API was reached over HTTPS with caFile: $(new_log | grep -a "face API\|TLS" | tail -n 5)"
echo "Installer check: a click on 开始采集 collected a face photo (a $size-byte JPEG), judged over HTTPS with caFile"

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
