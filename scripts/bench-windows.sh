#!/bin/bash
# make bench-windows: the card round trip of the program, the Linux build's
# beside Tolvane.exe under Wine, in one run. Each program is a fresh copy of
# its bin/ folder with the reader stand-in's built-in card; a page of the same
# platform (WsProbe) asks "TOLVANE_STATUS" and "ID_CARD_RED" in turn over
# ws://127.0.0.1:10081. The status, answered without the reader, is the floor
# of each: what the bridge, the WebSocket layer and the system add.
#   scripts/bench-windows.sh <Linux build folder> <Windows build folder> [round trips]
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
rounds=${3:-200}
work=$(mktemp -d)
program=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
    [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
serving() {
    for _ in $(seq 1 60); do
        grep -qa "port is : 10081" "$1" 2>/dev/null && return 0
        sleep 1
    done
    echo "the program did not serve 10081 (run log $1)" >&2
    return 1
}
if ss -ltn 2>/dev/null | grep -q ':10081 '; then
    echo "port 10081 is taken: end the program that holds it first" >&2
    exit 1
fi

cp -r "$linux/bin" "$work/linux"
mkdir -p "$work/tmp"
(cd "$work/linux" && TMPDIR="$work/tmp" QT_QPA_PLATFORM=offscreen exec ./Tolvane >/dev/null 2>&1) &
program=$!
serving "$work/linux/log/RunLog.log"
echo "Linux build, $rounds round trips of each, a Linux page:"
"$linux/bench/wsprobe" --repeat="$rounds" ws://127.0.0.1:10081 TOLVANE_STATUS ID_CARD_RED | sed 's/^/  /'
kill "$program"
wait "$program" 2>/dev/null || true
program=""

export WINEPREFIX="$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
cp -r "$windows/bin" "$work/windows"
# The program on Windows' own platform, drawn on the X server of xvfb-run.
(cd "$work/windows" && exec wine Tolvane.exe >/dev/null 2>&1) &
program=$!
serving "$work/windows/log/RunLog.log"
prefix_bin=$(sed -n 's/^Qt5_DIR:PATH=\(.*\)\/lib\/cmake\/Qt5$/\1\/bin/p' "$windows/CMakeCache.txt")
echo "Tolvane.exe under Wine, $rounds round trips of each, a Windows page in the same prefix:"
sh "$(dirname "$0")/wine-run.sh" "$windows/bin" "$prefix_bin" "$windows/tests/WineEnvironment.exe" \
    "$windows/tests/WsProbe.exe" --repeat="$rounds" ws://127.0.0.1:10081 TOLVANE_STATUS ID_CARD_RED \
    | tr -d '\r' | sed 's/^/  /'
wineboot --end-session >/dev/null 2>&1 || true
