#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the program on the current X server with settings and results of its own, prints the
# class part of its window's WM_CLASS and closes it again. Usage: window_class.sh PROGRAM WORK_DIR
set -uo pipefail
program=$1
work=$2
mkdir -p "$work"
QT_QPA_PLATFORM=xcb PULSE_SERVER=unix:/nonexistent/pulse-socket \
    "$program" --settings "$work/settings.ini" --results-dir "$work/results" \
    >"$work/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
for _ in $(seq 200); do
    for window in $(xdotool search --pid "$pid" 2>/dev/null); do
        # WM_CLASS(STRING) = "instance", "class"
        class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\(.*\)"$/\1/p')
        if [[ -n "$class" ]]; then
            echo "$class"
            exit 0
        fi
    done
    sleep 0.05
done
echo "no window of the program appeared" >&2
cat "$work/program.log" >&2
exit 1
