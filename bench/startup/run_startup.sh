#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up of the program against a bare Qt window, on an Xvfb of its own.
#   bench/startup/run_startup.sh [--runs N]
# Runs both N times (default 20), alternating, each with a fresh settings file and results
# folder, and prints the median time to the first frame, to the window's map and the median peak
# resident memory, with the load average before and after. VZP_BUILD_DIR picks the build folder;
# VZP_STARTUP_BEFORE another build of the program (an earlier one) to run alternating with them.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../xvfb.sh
. "$root/bench/xvfb.sh"
build=${VZP_BUILD_DIR:-$root/build}
watch=$build/bench/startup/vzp_first_frame
bare=$build/bench/startup/vzp_startup_bare
program=$build/app/DELKVisualMemory
before=${VZP_STARTUP_BEFORE:-}
for binary in "$watch" "$bare" "$program"; do
    if [ ! -x "$binary" ]; then
        echo "run_startup.sh: $binary is not built (cmake --build $build)" >&2
        exit 2
    fi
done
runs=20
if [ "${1:-}" = --runs ] && [ -n "${2:-}" ]; then runs=$2; fi

pick_free_display
work=$(mktemp -d)
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap cleanup EXIT INT TERM
wait_for_xvfb run_startup.sh
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# A warm-up of each, so the first measured run does not read the libraries from disk.
"$watch" --linger 200 -- "$bare" >/dev/null
"$watch" --linger 200 -- "$program" --settings "$work/warm.ini" --results-dir "$work/warm" \
    >/dev/null 2>&1
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    "$watch" -- "$bare" 2>/dev/null | sed 's/^/bare /' >>"$work/lines"
    "$watch" -- "$program" --settings "$work/$i.ini" --results-dir "$work/results$i" \
        2>/dev/null | sed 's/^/program /' >>"$work/lines"
    if [ -n "$before" ]; then
        "$watch" -- "$before" --settings "$work/b$i.ini" --results-dir "$work/bresults$i" \
            2>/dev/null | sed 's/^/before /' >>"$work/lines"
    fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { # $1: who, $2: field
    grep "^$1 " "$work/lines" | tr ' ' '\n' | sed -n "s/^$2=//p" | sort -n |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
              else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "start-up, median of $runs runs each (load average $load_before before, $load_after after)"
printf '%-10s %10s %10s %12s\n' "" "map, ms" "frame, ms" "peak RSS, MB"
for who in bare program ${before:+before}; do
    printf '%-10s %10s %10s %12s\n' "$who" "$(median "$who" map_ms)" "$(median "$who" frame_ms)" \
        "$(median "$who" peak_kb | awk '{ printf "%.1f", $1 / 1024 }')"
done
for who in program ${before:+before}; do
    awk -v who="$who" -v bf="$(median bare frame_ms)" -v pf="$(median "$who" frame_ms)" \
        -v bm="$(median bare peak_kb)" -v pm="$(median "$who" peak_kb)" \
        'BEGIN { printf "%s / bare: first frame %.2fx, peak memory %.2fx\n", who, pf / bf, pm / bm }'
done
