#!/bin/sh
# Runs one fuzz target built by build.sh for a bounded time from its seed corpus. Fails if
# the target is missing, if the fuzzer finds anything, or if it ran no inputs at all.
# Usage: run.sh <build folder> <target name> <seconds>
set -eu
if [ $# -ne 3 ]; then
    echo "usage: $0 <build folder> <target name> <seconds>" >&2
    exit 2
fi
build=$1
name=$2
seconds=$3
here=$(cd "$(dirname "$0")" && pwd)
target="$build/fuzz_$name"
if [ ! -x "$target" ]; then
    echo "FAIL: $target was not built" >&2
    exit 1
fi

# A fresh working corpus each run, seeded from the committed one, and a folder of its own
# per target so that the targets can run side by side.
work="$build/run-$name"
corpus="$work/corpus"
artifacts="$work/artifacts"
rm -rf "$work"
mkdir -p "$corpus" "$artifacts"
cp "$here/corpus/$name"/* "$corpus/"

log="$work/fuzz.log"
status=0
# Each target writes what it needs into a temporary folder of its own below TMPDIR. The
# slow unwinder follows allocations into Qt, whose frames the leak suppressions name.
TMPDIR="$work" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS="suppressions=$here/../lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
tail -n 25 "$log"

if [ "$status" -ne 0 ]; then
    echo "FAIL: the fuzzer stopped with status $status; inputs are in $artifacts" >&2
    exit 1
fi
if [ -n "$(ls -A "$artifacts")" ]; then
    echo "FAIL: the fuzzer left findings in $artifacts" >&2
    exit 1
fi
runs=$(sed -n 's/^Done \([0-9][0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
if [ -z "$runs" ] || [ "$runs" -eq 0 ]; then
    echo "FAIL: the fuzzer reported no completed runs" >&2
    exit 1
fi
echo "OK: $name, $runs inputs in $seconds seconds, nothing found"
