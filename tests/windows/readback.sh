#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the subject sees on Windows: the read-back probe (readback_probe.cpp, the window with the
# real timer and clock) runs a whole session under wine. At each of its checkpoints (practice;
# caption, numbers and answer row of tasks 1 and 5; the answer row with two numbers typed; the
# closing screen) this side reads the window's area from the X server, as a screenshot does, and
# compares it with the widgets' own render the probe wrote at that moment. Then a planted fault,
# the first caption copied without the rest of the window, must be seen.
# Usage: readback.sh PROBE_DIR [OUT_DIR]. A comparison that fails leaves the display's image, the
# widgets' and their difference in OUT_DIR (default ./readback); the planted fault's in
# OUT_DIR/planted. VZP_KEEP_WORK=1 keeps every image in the work folder.
set -euo pipefail
probeDir=${1:?usage: readback.sh PROBE_DIR [OUT_DIR]}
out=${2:-$PWD/readback}
if [[ ! -f "$probeDir/readback_probe.exe" ]]; then
    echo "SKIPPED: no readback_probe.exe in $probeDir (the windows_package test makes it)"
    exit 0
fi
for tool in import compare; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: the read-back test needs $tool (imagemagick)"; exit 0; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
PROBE_PID=
trap '[[ -n "$PROBE_PID" ]] && kill "$PROBE_PID" 2>/dev/null; stop_wine_desktop
      [[ -n "${VZP_KEEP_WORK:-}" ]] && echo "work folder: $WORK" || rm -rf "$WORK"' EXIT
source "$here/wine_desktop.sh"

# A pixel differs where its colour lies farther from the other's than ImageMagick's fuzz (the
# RGB distance as a share of full scale): 3.2 % lets one channel be a step of 8 off where the
# server converts, as the Linux read-back test allows. No pixel may differ. The planted fault
# leaves the whole practice screen around the caption: far more than this many pixels.
fuzz=3.2%
allowedPixels=0
plantedAtLeast=10000
checkpoints=(practice task1-caption task1-numbers task1-answer task1-typed
    task5-caption task5-numbers task5-answer closing planted-task1-caption)

start_wine_desktop
shared=$WORK/shared
mkdir -p "$shared" "$out"
rm -rf "$out"/*.png "$out/planted"
VZP_READBACK_DIR=$(winpath "$shared")
export VZP_READBACK_DIR
started=$(date +%s)
# Qt Test's log to standard output goes to the debugger's channel on Windows: into a file.
wine "$probeDir/readback_probe.exe" -o "$(winpath "$WORK")\\probe.txt,txt" >"$WORK/probe.log" 2>&1 &
PROBE_PID=$!

# The probe's window is in wine's desktop, a window of the X server: its client area's screen
# position is the desktop's plus the one the probe reports.
desktopAt() {
    xwininfo -name 'shell - Wine desktop' 2>/dev/null |
        awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
             END { if (x != "") print x, y }'
}

# Pixels beyond the fuzz, or the whole area where the sizes differ.
differing() { # display, widgets, difference
    local metric
    metric=$(compare -metric AE -fuzz "$fuzz" "$1" "$2" "$3" 2>&1 >/dev/null) || true
    if [[ "$metric" =~ ^[0-9.e+]+$ ]]; then
        awk -v m="$metric" 'BEGIN { printf "%d\n", m }'
    else
        echo "compare: $metric" >&2
        echo 999999999
    fi
}

keep() { # name, folder
    mkdir -p "$2"
    cp "$shared/$1-display.png" "$shared/$1-widgets.png" "$2/"
    [[ -f "$shared/$1-diff.png" ]] && cp "$shared/$1-diff.png" "$2/"
    true
}

for name in "${checkpoints[@]}"; do
    ready=$shared/$name.ready
    for _ in $(seq 6000); do
        [[ -f "$ready" ]] && break
        kill -0 "$PROBE_PID" 2>/dev/null || break
        sleep 0.01
    done
    if [[ ! -f "$ready" ]]; then
        check "the probe reaches the checkpoint $name" false
        break
    fi
    if [[ -z "${desktop:-}" ]]; then # there once the probe's window is
        desktop=$(desktopAt)
        check "wine's desktop is a window of the X server (at ${desktop:-nowhere})" \
            test -n "$desktop"
        [[ -n "$desktop" ]] || break
        read -r dx dy <<<"$desktop"
    fi
    read -r w h x y <"$ready"
    seen=$(date +%s%N)
    import -window root -crop "${w}x${h}+$((dx + x))+$((dy + y))" +repage \
        "$shared/$name-display.png"
    touch "$shared/$name.ack"
    readMs=$((($(date +%s%N) - seen) / 1000000))
    n=$(differing "$shared/$name-display.png" "$shared/$name-widgets.png" "$shared/$name-diff.png")
    if [[ "$name" == planted-* ]]; then
        check "planted: the caption without the rest of the window is seen ($n pixels differ)" \
            test "$n" -ge "$plantedAtLeast"
        [[ "$n" -ge "$plantedAtLeast" ]] && keep "$name" "$out/planted"
    else
        check "$name: the display equals the widgets' render (${w}x${h} at $x,$y, read in $readMs ms; $n pixels differ)" \
            test "$n" -le "$allowedPixels"
        [[ "$n" -le "$allowedPixels" ]] || keep "$name" "$out"
    fi
done

probeStatus=0
wait "$PROBE_PID" || probeStatus=$?
PROBE_PID=
check "the probe's own checks pass (exit $probeStatus)" test "$probeStatus" -eq 0
tr -d '\r' <"$WORK/probe.txt" 2>/dev/null || true
[[ $probeStatus -eq 0 ]] || tr -d '\r' <"$WORK/probe.log"
echo "session and planted fault read back in $(($(date +%s) - started)) s"
[[ $failures -eq 0 ]] || echo "images of the failing comparisons: $out"
checks_summary
