#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the timing benchmark on an Xvfb of its own.
#   bench/run_bench.sh [--loaded] [--no-peer] [--sessions N] [--cycles N] [--program-only]
#                      [--details] [--present-only | --copy-only]
# The real window runs twice: through Present where the server has it, then through a copy
# of pixmaps made ahead (VZP_PRESENTER=copy: the copy only). --program-only: the real window alone,
# without the two stand-in timers.
# --loaded: the X server, the program and two CPU hogs share two cores (VZP_BENCH_CORES,
# default 0,1); the observer watches from another (VZP_OBSERVER_CPU, default 2).
# VZP_BUILD_DIR picks the build folder (default: build); the benchmark must be built there.
# VZP_SERVER_NICE runs the X server at that nice value (to see what the server's scheduling
# costs under the hogs).
# Psychtoolbox-3 follows on the same server, pinned alike, where it is installed (bench/peer/);
# --no-peer leaves it out.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=xvfb.sh
. "$root/bench/xvfb.sh"
build=${VZP_BUILD_DIR:-$root/build}
bench=$build/bench/vzp_timing_bench
if [ ! -x "$bench" ]; then
    echo "run_bench.sh: $bench is not built (cmake --build $build --target vzp_timing_bench)" >&2
    exit 2
fi

loaded=false
peer=true
args=
for arg in "$@"; do
    if [ "$arg" = --loaded ]; then loaded=true; args="$args $arg"
    elif [ "$arg" = --no-peer ]; then peer=false
    else args="$args $arg"; fi
done
pin=
hogs=
if $loaded; then
    pin="taskset -c ${VZP_BENCH_CORES:-0,1}"
    export VZP_OBSERVER_CPU="${VZP_OBSERVER_CPU:-2}"
fi

pick_free_display
runtime=$(mktemp -d)
cleanup() {
    # Each by its own id: the hogs, then the server.
    for pid in $hogs; do kill "$pid" 2>/dev/null || true; done
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
# -noreset: the server keeps its state when the last client of a session goes.
server=
if [ -n "${VZP_SERVER_NICE:-}" ]; then server="nice -n $VZP_SERVER_NICE"; fi
# shellcheck disable=SC2086
$pin $server Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap cleanup EXIT INT TERM
wait_for_xvfb run_bench.sh
if $loaded; then
    # Bounded in time as well, should this script itself be killed hard.
    for _ in 1 2; do
        timeout 1800 $pin sh -c 'while :; do :; done' &
        hogs="$hogs $!"
    done
    echo "run_bench.sh: loaded: cores ${VZP_BENCH_CORES:-0,1} with 2 CPU hogs, observer on" \
        "CPU $VZP_OBSERVER_CPU" >&2
fi
echo "run_bench.sh: presenter: ${VZP_PRESENTER:-Present where available}; load at start:" \
    "$(uptime | sed 's/.*load average: //')" >&2
# shellcheck disable=SC2086
DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime" $pin "$bench" $args
# shellcheck disable=SC2086
if $peer; then DISPLAY=":$display" "$root/bench/peer/run_peer.sh" "$build" $pin; fi
echo "load average at the end (1, 5, 15 min): $(uptime | sed 's/.*load average: //')"
