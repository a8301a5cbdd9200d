#!/usr/bin/env bash
# Shared by the end-to-end scripts: a private Xvfb and the program under it.
# Usage: source xsession.sh; start_x; start_program BINARY ARGS...; ...; stop_all

start_x() {
    for n in $(seq 70 99); do
        if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
            DISPLAY_NUMBER=$n
            break
        fi
    done
    Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$DISPLAY_NUMBER"
    for _ in $(seq 50); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "Xvfb did not start" >&2
    return 1
}

start_program() {
    "$@" >"$WORK/program.log" 2>&1 &
    PROGRAM_PID=$!
    WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name '^DELK\.VZP-5$' | head -n 1)
    [[ -n "$WINDOW" ]] || { echo "the window did not appear" >&2; cat "$WORK/program.log" >&2; return 1; }
    sleep 0.5
}

stop_all() {
    [[ -n "${PROGRAM_PID:-}" ]] && kill "$PROGRAM_PID" 2>/dev/null && wait "$PROGRAM_PID" 2>/dev/null
    [[ -n "${XVFB_PID:-}" ]] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    true
}

# Through the window's own system menu to the About box, then its OK.
open_about_and_confirm() {
    xdotool key alt+space
    sleep 0.3
    xdotool key Down Down Return
    sleep 0.5
    xdotool key Return
    sleep 0.3
}

shot() {
    import -window root -crop 1028x753+0+0 "$1"
}
