#!/usr/bin/env bash
# A whole session with a real keyboard (xdotool) on a real X server: sign-in, registration,
# practice, five tasks, completion. Then the results folder must hold the protocol, the raw data
# and the study-table row, consistent with what was typed, and --reprint must reproduce the
# protocol byte for byte.
set -euo pipefail
program=${1:?usage: whole_session.sh PATH/TO/DELKVisualMemory}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
trap 'stop_all; rm -rf "$WORK"' EXIT
source "$here/xsession.sh"
source "$here/../support/typed_session.sh"

start_x
# Xvfb's Present clock runs on the server's timers, too unsteady for the program to count frames
# on by itself: asked to, it counts on it, which is what this run checks.
export VZP_PRESENTER=present
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"

open_about_and_confirm
type_registration E2E-01 'Petrov P.P.'
type_practice
xdotool key F1
type_tasks 10
sleep 1.5

check_session_files "$WORK/results" E2E-01 'Petrov P.P.'
# Xvfb has Present: every screen went up on its refresh, 60 and 120 of them at 60 Hz; then the
# screen: the design as made on a 1280x1024 screen at 100 %.
check "raw data: onsets from the display server, 60 and 120 refreshes, the screen" \
    test "$(grep -cE ',[0-9]+,[0-9]+,[0-9]+,display_server,60,120,[0-9.]+,1\.0000,1280,1024,1\.0000,[0-9.]*,[0-9.]*,[0-9.]*,x11_present,[a-z]*'$'\r''$' "$raw")" -eq 45
"$program" --reprint "$raw" >"$WORK/reprinted.txt"
check "--reprint reproduces the protocol byte for byte" cmp "$protocol" "$WORK/reprinted.txt"

check "Alt+F4 ends the program" end_with_alt_f4
PROGRAM_PID=

checks_summary
