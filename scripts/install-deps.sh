#!/bin/sh
# Installs the Debian packages of scripts/packages.txt that are missing, then
# takes out the demo portrait. Runs as root, or through sudo for a user who has
# it; a second run does nothing.
set -eu
here=$(dirname "$0")
# A name that an installed package provides counts as installed, as it does
# for apt: NodeSource's nodejs provides npm, and Debian's npm conflicts with it.
provided=" $(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null \
    | sed -n 's/^ii *|//p' | sed 's/([^)]*)//g; s/:[a-z0-9]*//g' | tr ',\n' '  ' | tr -s ' ') "
missing=""
for pkg in $(grep -v '^#' "$here/packages.txt"); do
    case "$provided" in
        *" $pkg "*) continue ;;
    esac
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $pkg" ;;
    esac
done
if [ -n "$missing" ]; then
    echo "Installing missing packages:$missing"
    if [ "$(id -u)" -eq 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1; then
        as_root="sudo"
    else
        echo "Missing packages:$missing; run this as root or install sudo." >&2
        exit 1
    fi
    # Wine runs the 32-bit Windows build with the packages of the i386 architecture.
    case "$missing" in
        *:i386*)
            dpkg --print-foreign-architectures | grep -qx i386 || $as_root dpkg --add-architecture i386 ;;
    esac
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi
# The demo camera clip is made from a portrait in a package we do not install.
sh "$here/fetch-portrait.sh"
# dlib's source and its 5-point landmark model, for the local face check.
sh "$here/fetch-dlib.sh"
