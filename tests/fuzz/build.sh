#!/bin/sh
# Builds the fuzz targets with clang and the sanitizers in a folder of its own.
# Usage: build.sh <source root> <build folder>
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 <source root> <build folder>" >&2
    exit 2
fi
root=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)

for tool in cmake ninja clang++; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL: $tool is not installed (packages clang, libclang-rt-14-dev, cmake, ninja-build)" >&2
        exit 1
    fi
done

# A target left from an earlier build must not pass for this one.
if [ -d "$build" ]; then
    find "$build" -maxdepth 1 -type f -name 'fuzz_*' -exec rm -f {} +
fi
cmake -S "$here/targets" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_SOURCE_DIR="$root"
cmake --build "$build" -j 1
