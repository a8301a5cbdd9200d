#!/usr/bin/env bash
# A real crash: the program is killed (SIGKILL) during the first task, after the protocol's
# block B was saved. Lines 1 to 4 must be on disk, whole, and no temporary file left as a protocol.
# The next start lists the session as interrupted with no task, once, and leaves nothing hidden.
set -euo pipefail
program=${1:?usage: crash_after_block_b.sh PATH/TO/DELKVisualMemory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
trap 'stop_all; rm -rf "$WORK"' EXIT
source "$here/xsession.sh"

start_x
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
open_about_and_confirm
xdotool type --delay 30 'CRASH-1'
xdotool key Tab
xdotool type --delay 30 'Sidorov S.S.'
xdotool key Return
sleep 0.5
xdotool key F1
sleep 1.5 # inside the first exposure
kill -KILL "$PROGRAM_PID"
wait "$PROGRAM_PID" 2>/dev/null || true
PROGRAM_PID=

protocols=("$WORK"/results/*CRASH-1.txt)
failures=0
if [[ ${#protocols[@]} -ne 1 || ! -f ${protocols[0]} ]]; then
    echo "FAILED: expected one protocol file, found: ${protocols[*]}"
    failures=1
else
    lines=$(wc -l <"${protocols[0]}")
    if [[ $lines -ne 4 ]]; then
        echo "FAILED: the protocol has $lines lines, not 4"
        failures=1
    elif ! sed -n 4p "${protocols[0]}" | grep -q '^Время изучения инструкции '; then
        echo "FAILED: line 4 is not the instruction time"
        failures=1
    elif ! sed -n 3p "${protocols[0]}" | grep -qx 'CRASH-1'; then
        echo "FAILED: line 3 is not the code"
        failures=1
    else
        echo "ok: lines 1 to 4 intact after SIGKILL"
    fi
fi
passed=$((1 - failures))
results="$WORK/results"
protocol=$(basename "${protocols[0]}")
for run in 1 2; do
    start_program "$program" --settings "$WORK/settings.ini" --results-dir "$results"
    xdotool key alt+F4
    for _ in $(seq 50); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
    wait "$PROGRAM_PID" 2>/dev/null || true
    PROGRAM_PID=
    check "start $run: one interrupted row with no task" \
        test "$(grep -c ",interrupted,0," "$results/results.csv")" -eq 1
    check "start $run: that row names the protocol" grep -qF ",$protocol," "$results/results.csv"
    check "start $run: the table holds the header and that row" \
        test "$(wc -l <"$results/results.csv")" -eq 2
done
check "nothing hidden is left: no lock, no temporary file" \
    test -z "$(find "$results" -mindepth 1 -name '.*' -print -quit)"
check "the protocol is as the kill left it" test "$(wc -l <"${protocols[0]}")" -eq 4
check "the folder matches its datapackage.json" \
    python3 "$here/../app/validate_datapackage.py" "$results"

checks_summary
