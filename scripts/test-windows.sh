#!/bin/bash
# make test-windows: the Windows build's tests under Wine, in a fresh Wine
# prefix made without Wine's questions, on the X server that xvfb-run started.
#   scripts/test-windows.sh <build folder> <Linux build folder> <jobs> [ctest arguments...]
# Then, when make package-windows has built the installer, the installer and
# the installed program (scripts/check-windows-installer.sh), which takes a
# face photo with the Linux build's stand-in face services.
set -euo pipefail
build=$(realpath "$1")
linux_build=$(realpath "$2")
jobs=$3
shift 3
for tool in wine wineboot wineserver winepath; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: make deps installs Wine" >&2; exit 1; }
done
export WINEPREFIX="$build/wineprefix"
# The build that ships is 32-bit; a 32-bit prefix runs it as Windows would.
export WINEARCH=win32
export WINEDEBUG=-all
# A test that stopped half-way may have left a folder immutable (chattr +i).
[ -d "$WINEPREFIX" ] && chattr -R -i "$WINEPREFIX" 2>/dev/null || true
rm -rf "$WINEPREFIX"
started=$(date +%s)
# Without Mono and Gecko, whose installers would ask first.
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i
wineserver -w
echo "Wine prefix made in $(($(date +%s) - started)) s: $WINEPREFIX"
# The prefix's server ends with this script, whatever the tests left running.
trap 'wineserver -k 2>/dev/null || true' EXIT
here=$(cd "$(dirname "$0")" && pwd)
cd "$build"
status=0
ctest -j "$jobs" "$@" || status=$?
if ls "$build"/package/Tolvane-*-win32.exe >/dev/null 2>&1; then
    prefix_bin=$(sed -n 's/^Qt5_DIR:PATH=\(.*\)\/lib\/cmake\/Qt5$/\1\/bin/p' "$build/CMakeCache.txt")
    bash "$here/check-windows-installer.sh" "$build" "$prefix_bin" "$linux_build" || status=1
else
    echo "Installer check: skipped, no installer (make package-windows builds it)"
fi
exit $status
