#!/bin/sh
# Takes the demo portrait (skimage/data/astronaut.png, a public-domain NASA
# photo) out of Debian's python3-skimage package into .cache/portrait/, without
# installing the package or its dependencies. Does nothing when it is there.
# Neither download nor unpacking needs root; only a missing package list does.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
target="$root/.cache/portrait/astronaut.png"
[ -s "$target" ] && exit 0
member=usr/lib/python3/dist-packages/skimage/data/astronaut.png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download -qq python3-skimage 2>/dev/null; then
    # No package list yet (a fresh machine): fetch it, as root or through sudo.
    if [ "$(id -u)" -eq 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1; then
        as_root="sudo"
    else
        echo "Cannot download python3-skimage for the demo portrait; run this as root or install sudo." >&2
        exit 1
    fi
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    apt-get download -qq python3-skimage
fi
dpkg-deb --fsys-tarfile python3-skimage_*.deb | tar -x "./$member"
mkdir -p "$(dirname "$target")"
mv "$member" "$target.part"
mv "$target.part" "$target"
echo "Demo portrait: $target"
