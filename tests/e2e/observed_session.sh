#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the timing tests on a display server of their own (Xorg's dummy driver, sway):
# the server, the program and an XDamage observer, all ended at exit; a session whose answer
# periods run out, so that nothing but the timed screens changes; and the check of its phases.
# Usage: WORK=...; source observed_session.sh; start the server (SERVER_PID) and wait_for_display
# FILE; start_observer COMMAND...; start_program ...; run_untouched_session CODE;
# check_timed_phases RAW DAMAGE MAY_COPY; checks_summary
observedSessionDir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$observedSessionDir/xsession.sh"
source "$observedSessionDir/../support/typed_session.sh"

SERVER_PID=
OBSERVER_PID=
stop_observed_session() {
    local status=$? pid
    for pid in "${PROGRAM_PID:-}" "$OBSERVER_PID" "$SERVER_PID"; do
        [[ -n "$pid" ]] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
    exit "$status"
}
trap stop_observed_session EXIT

skip() { echo "SKIP: $*"; exit 77; }

# Waits up to 10 s for the server to write its display into FILE; fails at once if it ends.
wait_for_display() {
    for _ in $(seq 200); do
        [[ -s "$1" ]] && break
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.05
    done
    [[ -s "$1" && -n $(head -n 1 "$1") ]]
}

# Runs the observer in the background until it says it is watching.
start_observer() {
    "$@" >"$WORK/observer.out" 2>&1 &
    OBSERVER_PID=$!
    for _ in $(seq 100); do grep -q watching "$WORK/observer.out" && break; sleep 0.05; done
    cat "$WORK/observer.out"
}

# From the program's window to its completion, the five answer periods left to run out; then
# the observer is stopped, so that its record is complete.
run_untouched_session() {
    sleep 1.5 # the Present clock is measured in its first second
    open_about_and_confirm
    type_registration "$1" 'Petrov P.P.'
    xdotool key F1
    sleep 42
    kill -TERM "$OBSERVER_PID"
    wait "$OBSERVER_PID" || true
    OBSERVER_PID=
    cat "$WORK/program.log"
}

# Every caption 1000 ms and every exposure 2000 ms within a refresh of the clock the program
# measured, in RAW and in the observer's DAMAGE record. MAY_COPY (true|false): whether the
# program may have copied its screens, having found the clock not steady enough to count on.
check_timed_phases() {
    local copying=false clock
    check "the log names the Present clock as measured" \
        grep -q 'Timing: the Present clock ticks at' "$WORK/program.log"
    if [[ $3 == true ]] && grep -q 'not steady enough to count frames on' "$WORK/program.log"; then
        copying=true
    fi
    clock=$(grep -oE 'the Present clock ticks at [0-9.]+' "$WORK/program.log" | head -n 1 |
        grep -oE '[0-9.]+$' || true)
    check "every timed phase within a refresh, in the record and at the observer" \
        python3 "$observedSessionDir/timed_phases.py" "$1" "$2" "${clock:-60}" "$copying"
}
