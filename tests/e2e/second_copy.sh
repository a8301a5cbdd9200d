#!/usr/bin/env bash
# A second copy started while a session runs on the same display opens nothing over it: no
# window at all, a Russian message on standard error, its own exit code; the session goes on.
# After the first copy is killed, its lock does not keep the next start out.
set -euo pipefail
program=${1:?usage: second_copy.sh PATH/TO/DELKVisualMemory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
WATCH_PID=
trap '[[ -n $WATCH_PID ]] && kill "$WATCH_PID" 2>/dev/null; stop_all; rm -rf "$WORK"' EXIT
source "$here/xsession.sh"
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
ALREADY_RUNNING=3

start_x
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
first=$PROGRAM_PID
open_about_and_confirm
xdotool type --delay 30 'TWO-1'
xdotool key Tab
xdotool type --delay 30 'Sidorov S.S.'
xdotool key Return
sleep 0.5
xdotool key F1
sleep 0.3 # the first task runs

# Every top-level window made on the display from now on.
xev -root -event substructure >"$WORK/created.log" 2>&1 &
WATCH_PID=$!
sleep 0.5
status=0
timeout 20 "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results" \
    </dev/null >"$WORK/second.out" 2>"$WORK/second.err" || status=$?
sleep 0.3
check "the second copy ends with its own code ($ALREADY_RUNNING)" test "$status" -eq "$ALREADY_RUNNING"
check "it says so in Russian on standard error" \
    grep -q 'уже открыта на этом экране' "$WORK/second.err"
check "it makes no window at all" test "$(grep -c CreateNotify "$WORK/created.log")" -eq 0
check "one program window on the display" \
    test "$(xdotool search --onlyvisible --name '^(DELK\.VZP-5|[1-5])$' | wc -l)" -eq 1
check "the first copy runs on" kill -0 "$first"
check "nothing of a second session in the results folder" \
    test "$(find "$WORK/results" -name '*.txt' | wc -l)" -eq 1

# A crash leaves the lock behind; the next start takes it over.
kill -KILL "$first"
wait "$first" 2>/dev/null || true
PROGRAM_PID=
check "the killed copy's lock is left" test -n "$(find "$XDG_RUNTIME_DIR" -name '*.lock')"
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
check "the next start opens its window" kill -0 "$PROGRAM_PID"
check "and the watcher saw it made" test "$(grep -c CreateNotify "$WORK/created.log")" -gt 0
xdotool key alt+F4
for _ in $(seq 50); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
wait "$PROGRAM_PID" 2>/dev/null || true
PROGRAM_PID=
check "a copy closed the normal way leaves no lock" \
    test -z "$(find "$XDG_RUNTIME_DIR" -name '*.lock')"

checks_summary
