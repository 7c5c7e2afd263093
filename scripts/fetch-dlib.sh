#!/bin/sh
# Takes dlib out of Debian's dlib source package into .cache/dlib/: its source
# (the build compiles the face detector and landmark code from it) and its
# 5-point face landmark model (eye corners and the nose's bottom, trained on
# dlib's own CC0 data set), which the program ships. Does nothing when both are
# there. Neither Debian's shared dlib (it depends on libdlib-data) nor the
# 68-point model of the same tarballs is taken: that model's training data
# excludes commercial use.
#
# The tarballs are fetched from the Debian mirror of the apt sources, checked
# against the checksums below, unpacked and removed; the models one is 200 MB.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.cache/dlib"
source_tree="$cache/dlib-19.24+dfsg"
model="$cache/shape_predictor_5_face_landmarks.dat"
[ -f "$source_tree/dlib/all/source.cpp" ] && [ -s "$model" ] && exit 0

# name, checksum, and for the model its member and checksum
source_tarball=dlib_19.24+dfsg.orig.tar.bz2
source_sha256=66b4263822a2ff91a3e769e501c7d7927a13089e178c1427ec19cb0475823cf6
models_tarball=dlib_19.24+dfsg.orig-dlib-models.tar.bz2
models_sha256=735a840226bbc6e7418b9c8796a979abf1c1cea04b4ee276ca890d8f571453a8
model_member=dlib-models-19.24+dfsg/shape_predictor_5_face_landmarks.dat
model_sha256=c4b1e9804792707d3a405c2c16a80a20269e6675021f64a41d30fffafbc41888

# The first Debian mirror of the apt sources serves the source package's pool.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null \
    | sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\/\{0,1\}\)[[:space:]]*$/\1/p' | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\/debian\/\{0,1\}\)[[:space:]].*/\2/p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
pool="${mirror%/}/pool/main/d/dlib"

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

fetch() {
    name=$1
    sum=$2
    url="$pool/$(echo "$name" | sed 's/+/%2b/g')"
    echo "dlib: fetching $url"
    if command -v curl >/dev/null 2>&1; then
        curl -fsSL --retry 3 -o "$work/$name" "$url"
    else
        wget -q -O "$work/$name" "$url"
    fi
    echo "$sum  $work/$name" | sha256sum -c --quiet - || {
        echo "dlib: $url does not match its checksum" >&2
        exit 1
    }
}

if [ ! -f "$source_tree/dlib/all/source.cpp" ]; then
    fetch "$source_tarball" "$source_sha256"
    tar -xjf "$work/$source_tarball" -C "$work" dlib-19.24+dfsg/dlib
    rm -rf "$source_tree"
    mv "$work/dlib-19.24+dfsg" "$source_tree"
    rm -f "$work/$source_tarball"
    echo "dlib: source in $source_tree"
fi
if [ ! -s "$model" ]; then
    fetch "$models_tarball" "$models_sha256"
    tar -xjf "$work/$models_tarball" -C "$work" "$model_member"
    echo "$model_sha256  $work/$model_member" | sha256sum -c --quiet - || {
        echo "dlib: $model_member does not match its checksum" >&2
        exit 1
    }
    mv "$work/$model_member" "$model.part"
    mv "$model.part" "$model"
    echo "dlib: landmark model $model"
fi
