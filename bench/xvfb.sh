#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: a private Xvfb's display number, and waiting for it.

# Sets display to the first number from 90 that no X server holds.
pick_free_display() {
    display=90
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
        display=$((display + 1))
    done
}

# Waits until the Xvfb of pid $xvfb answers on $display; exits 2 when it does not start.
wait_for_xvfb() {
    tries=0
    until DISPLAY=":$display" xdpyinfo >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
            echo "$1: Xvfb :$display did not start" >&2
            exit 2
        fi
        sleep 0.05
    done
}
