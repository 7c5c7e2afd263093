#!/bin/sh
# Runs one program of the Windows build under Wine: CMake's cross-compiling
# emulator for the tests of `make test-windows` (scripts/test-windows.sh sets
# WINEPREFIX).
#   scripts/wine-run.sh <build's bin folder> <prefix's bin folder> <WineEnvironment.exe>
#                       <program> [arguments...]
# The program's DLLs and Qt's plugins are in the build's bin folder; tests are
# built in another folder and find them there through the search path, and
# the DLLs that only tests load (Qt Test) in the prefix, after them.
set -eu
bin=$1
prefix_bin=$2
launcher=$3
program=$4
shift 4
: "${WINEPREFIX:?WINEPREFIX is not set: scripts/test-windows.sh makes the prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
bin=$(winepath -w "$bin")
export WINEPATH="$bin;$(winepath -w "$prefix_bin")"
# Qt's plugins: the program's beside it, the offscreen platform the tests ask
# for from the prefix.
export QT_PLUGIN_PATH="$bin;$(winepath -w "$prefix_bin/../plugins")"
# The prefix's openssl.exe (tests make certificates with it) has no
# configuration file of its own.
export OPENSSL_CONF="${OPENSSL_CONF:-$(winepath -w /etc/ssl/openssl.cnf)}"
# Wine keeps QT_* variables from Windows programs; WineEnvironment.exe sets them
# again. Qt's messages and Qt Test's results go to standard error and output
# rather than to the debugger, as there is no console.
export QT_FORCE_STDERR_LOGGING=1
for name in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    export "TOLVANE_WINE_ENV_$name=$(printenv "$name")"
done
exec wine "$launcher" "$(winepath -w "$program")" "$@"
