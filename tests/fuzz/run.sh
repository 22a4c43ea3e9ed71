#!/bin/sh
# Runs every fuzz_* program of a build folder for a bounded time each.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
# Exits non-zero when a target finds a crash (or cannot run); the crashing
# input is kept in BUILD_DIR/fuzz-artifacts/.
set -u
build=${1:?usage: run.sh BUILD_DIR SECONDS}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
found=0
for target in "$build"/tests/fuzz_* "$build"/fuzz_*; do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    corpus="$build/fuzz-corpus/$name"
    mkdir -p "$corpus"
    seeds="$here/corpus/${name#fuzz_}"
    echo "== $name (${seconds}s)"
    if [ -d "$seeds" ]; then
        "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/$name-" "$corpus" "$seeds" >"$artifacts/$name.log" 2>&1
    else
        "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$artifacts/$name-" "$corpus" >"$artifacts/$name.log" 2>&1
    fi
    rc=$?
    tail -n 2 "$artifacts/$name.log"
    if [ $rc -ne 0 ]; then
        echo "!! $name failed (exit $rc); see $artifacts/$name.log"
        status=1
    fi
done
if [ $found -eq 0 ]; then
    echo "no fuzz_* programs in $build (configure with -DSCREEN_FUZZ=ON and clang)"
    exit 1
fi
exit $status
