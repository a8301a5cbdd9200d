#!/usr/bin/env bash
# A real crash: the program is killed (SIGKILL) during the first task, after the protocol's
# block B was saved. Lines 1 to 4 must be on disk, whole, and no temporary file left as a protocol.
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
echo "$((1 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
