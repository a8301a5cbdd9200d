#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the timing benchmark on an Xvfb of its own.
#   bench/run_bench.sh [--sessions N] [--cycles N]
# VZP_BUILD_DIR picks the build folder (default: build); the benchmark must be built there.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VZP_BUILD_DIR:-$root/build}
bench=$build/bench/vzp_timing_bench
if [ ! -x "$bench" ]; then
    echo "run_bench.sh: $bench is not built (cmake --build $build --target vzp_timing_bench)" >&2
    exit 2
fi

display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
# -noreset: the server keeps its state when the last client of a session goes.
Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true' EXIT INT TERM
tries=0
until DISPLAY=":$display" xdpyinfo >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "run_bench.sh: Xvfb :$display did not start" >&2
        exit 2
    fi
    sleep 0.05
done
runtime=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; rm -rf "$runtime"' EXIT INT TERM
DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime" "$bench" "$@"
