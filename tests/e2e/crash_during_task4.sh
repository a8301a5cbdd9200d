#!/usr/bin/env bash
# A real crash in the middle of the test: the program is killed (SIGKILL) during task 4. The raw
# data must hold tasks 1 to 3, marked as incomplete; --reprint prints the blocks that existed and
# says the session was cut short; the next start writes the study-table row as interrupted, once.
set -euo pipefail
program=${1:?usage: crash_during_task4.sh PATH/TO/DELKVisualMemory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
trap 'stop_all; rm -rf "$WORK"' EXIT
source "$here/xsession.sh"

close_program() {
    xdotool key alt+F4
    for _ in $(seq 50); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
    wait "$PROGRAM_PID" 2>/dev/null || true
    PROGRAM_PID=
}

results="$WORK/results"
start_x
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$results"
open_about_and_confirm
xdotool type --delay 30 'KILL-4'
xdotool key Tab
xdotool type --delay 30 'Sidorov S.S.'
xdotool key Return
sleep 0.5
xdotool key F1
sets=("14 25 38" "12 23 34" "17 26 37")
for t in 0 1 2; do
    sleep 3.4 # caption and exposure
    for n in ${sets[$t]}; do xdotool type --delay 30 "$n"; done
    xdotool key Return
done
# Task 4 begins with its caption, and the finished tasks go to disk then: kill as soon as they
# are there (a slow machine, a sanitizer build, may take a while).
for _ in $(seq 100); do
    raw=$(ls "$results"/*KILL-4.csv 2>/dev/null || true)
    [[ -n $raw && $(grep -c ',3,[1-9],' "$raw" || true) -ge 9 ]] && break
    sleep 0.1
done
sleep 0.3 # inside task 4's caption or exposure
kill -KILL "$PROGRAM_PID"
wait "$PROGRAM_PID" 2>/dev/null || true
PROGRAM_PID=

raw=$(ls "$results"/*KILL-4.csv)
check "the killed session's lock is left" test -n "$(find "$results" -name '.*KILL-4.lock')"
rows_of_task() { grep -c ",$1,[1-9],[0-9]*,[0-9]*,.*,incomplete," "$raw" || true; }
check "raw data: a header and 27 rows" test "$(wc -l <"$raw")" -eq 28
for t in 1 2 3; do
    check "raw data: task $t whole, marked incomplete" test "$(rows_of_task "$t")" -eq 9
done
check "raw data: nothing of task 4" test "$(rows_of_task 4)" -eq 0
check "no study-table row yet" test ! -e "$results/results.csv"
set +e
"$program" --reprint "$raw" >"$WORK/reprinted.txt" 2>"$WORK/reprint.err"
code=$?
set -e
check "--reprint of the cut-short session exits 0" test "$code" -eq 0
check "--reprint prints lines 1 to 4" test "$(wc -l <"$WORK/reprinted.txt")" -eq 4
check "--reprint says after how many tasks" grep -q 'прерван после 3' "$WORK/reprint.err"

for run in 1 2; do
    start_program "$program" --settings "$WORK/settings.ini" --results-dir "$results"
    close_program
    check "start $run: one interrupted row with 3 tasks" \
        test "$(grep -c ',interrupted,3,' "$results/results.csv")" -eq 1
    check "start $run: the table holds the header and that row" \
        test "$(wc -l <"$results/results.csv")" -eq 2
done
check "nothing hidden is left: no lock, no temporary file" \
    test -z "$(find "$results" -mindepth 1 -name '.*' -print -quit)"
check "raw data now marked interrupted" test "$(grep -c ',interrupted,' "$raw")" -eq 27
check "the folder matches its datapackage.json" \
    python3 "$here/../app/validate_datapackage.py" "$results"

checks_summary
