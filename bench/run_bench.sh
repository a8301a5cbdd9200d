#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the timing benchmark on an Xvfb of its own.
#   bench/run_bench.sh [--loaded] [--no-peer] [--sessions N] [--cycles N] [--program-only]
#                      [--details] [--present-only | --copy-only] [--as-user]
# The real window runs twice: through Present where the server has it, then through a copy
# of pixmaps made ahead (VZP_PRESENTER=copy: the copy only). --program-only: the real window alone,
# without the two stand-in timers.
# Loaded or not, the X server and the program run on two cores (VZP_BENCH_CORES, default 0,1)
# and the observer watches from another (VZP_OBSERVER_CPU, default 2); --loaded adds two CPU
# hogs on the program's cores.
# --as-user: the benchmark runs as an ordinary user (VZP_BENCH_USER, default nobody), so that
# the program gets what such a user gets (the real-time broker, or a nice value) instead of
# root's SCHED_FIFO.
# VZP_BUILD_DIR picks the build folder (default: build); the benchmark must be built there.
# VZP_BENCH_LOG names the folder for the log, the bare client's refresh reports and the screens
# that were not whole (default: BUILD/bench-logs/DATE).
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
probe=$build/bench/vzp_refresh_probe
for tool in "$bench" "$probe"; do
    if [ ! -x "$tool" ]; then
        echo "run_bench.sh: $tool is not built (cmake --build $build --target $(basename "$tool"))" >&2
        exit 2
    fi
done

loaded=false
peer=true
user=
args=
for arg in "$@"; do
    if [ "$arg" = --loaded ]; then loaded=true; args="$args $arg"
    elif [ "$arg" = --no-peer ]; then peer=false
    elif [ "$arg" = --as-user ]; then user=${VZP_BENCH_USER:-nobody}
    else args="$args $arg"; fi
done
# Unloaded runs are pinned as the loaded ones are, so that the two differ by the hogs alone.
pin="taskset -c ${VZP_BENCH_CORES:-0,1}"
export VZP_OBSERVER_CPU="${VZP_OBSERVER_CPU:-2}"
hogs=
probing=
log=${VZP_BENCH_LOG:-$build/bench-logs/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$log/screens"

pick_free_display
runtime=$(mktemp -d)
cleanup() {
    # Each by its own id: the hogs, then the server.
    for pid in $hogs $probing; do kill "$pid" 2>/dev/null || true; done
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$runtime"
}
# Only holders of the cookie may connect, the ordinary user among them.
export XAUTHORITY="$runtime/xauthority"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add ":$display" . "$(mcookie)"
# -noreset: the server keeps its state when the last client of a session goes.
server=
if [ -n "${VZP_SERVER_NICE:-}" ]; then server="nice -n $VZP_SERVER_NICE"; fi
# shellcheck disable=SC2086
$pin $server Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp \
    -auth "$XAUTHORITY" >/dev/null 2>&1 &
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
as=
home=$runtime
if [ -n "$user" ]; then
    # The user's own copy of the cookie and runtime folder; the log folder writable by it.
    home=$runtime/user
    chmod 711 "$runtime"
    install -d -o "$user" -m 700 "$home"
    install -o "$user" -m 600 "$XAUTHORITY" "$home/xauthority"
    chown -R "$user" "$log"
    as="runuser -u $user -- env HOME=$home XAUTHORITY=$home/xauthority"
    echo "run_bench.sh: as the ordinary user $user" >&2
fi
# A bare Present client beside the program reports the server's own refresh.
DISPLAY=":$display" $pin "$probe" "$log/refresh.txt" &
probing=$!
{
    echo "run_bench.sh: presenter: ${VZP_PRESENTER:-Present where available}; pinned to cores" \
        "${VZP_BENCH_CORES:-0,1}, observer on CPU $VZP_OBSERVER_CPU; load at start:" \
        "$(uptime | sed 's/.*load average: //')"
    # shellcheck disable=SC2086
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$home" $pin $as "$bench" $args \
        --screens "$log/screens" --refresh-stamps "$log/refresh.txt" 2>&1
    # shellcheck disable=SC2086
    if $peer; then DISPLAY=":$display" "$root/bench/peer/run_peer.sh" "$build" $pin 2>&1; fi
    echo "load average at the end (1, 5, 15 min): $(uptime | sed 's/.*load average: //')"
} | tee "$log/bench.log"
echo "run_bench.sh: log, refresh reports and screens not whole in $log" >&2
