#!/usr/bin/env bash
# Shared by the end-to-end scripts: a private Xvfb and the program under it.
# Usage: source xsession.sh; start_x; start_program BINARY ARGS...; check WHAT COMMAND...; ...;
# stop_all; checks_summary (last: its status is the script's)

passed=0
failures=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

checks_summary() {
    echo "$passed passed, $failures failed"
    [[ $failures -eq 0 ]]
}

start_x() {
    # -displayfd: the server takes a free display itself, so parallel runs cannot share one.
    local displayFile="$WORK/display"
    # Emptied here, not by the redirection below: that runs in the background job, so a second
    # server's wait could still read the first one's number.
    : >"$displayFile"
    Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -noreset -nolisten tcp 3>"$displayFile" \
        >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 200); do
        [[ -s "$displayFile" ]] && break
        sleep 0.05
    done
    [[ -s "$displayFile" ]] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; return 1; }
    export DISPLAY=":$(head -n 1 "$displayFile")"
    unset XAUTHORITY WAYLAND_DISPLAY XDG_SESSION_TYPE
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
