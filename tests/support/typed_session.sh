#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the session tests, on X and under wine: the session as a subject types it with a real
# keyboard (xdotool), and what its results folder must then hold. Sourced after xsession.sh (for
# check); xdotool may be a function of the caller's (one that runs it as another user).
# Usage: type_registration CODE NAME [TYPIST]; type_practice; xdotool key F1; type_tasks [EXTRA...];
# check_session_files RESULTS CODE NAME (sets protocol and raw); end_with_alt_f4 [TENTHS]

# Each task's set begins with these three numbers.
session_sets=("14 25 38" "12 23 34" "17 26 37" "15 31 35" "18 24 48")

type_latin() { xdotool type --delay 40 "$1"; }

# The registration screen: code, Tab, name, Enter. TYPIST types the name (Latin letters by default).
type_registration() {
    xdotool type --delay 40 "$1"
    xdotool key Tab
    "${3:-type_latin}" "$2"
    xdotool key Return
    sleep 0.5
}

# Practice: nothing of it is recorded.
type_practice() { xdotool type --delay 40 '1122'; }

# Task t: once its caption and exposure are over, the first three numbers of its set and the
# EXTRA numbers (a wrong one, say), then Enter. A function named in $before_answer runs first,
# given t.
type_tasks() {
    local t n
    for t in 0 1 2 3 4; do
        sleep 3.4
        [[ -z "${before_answer:-}" ]] || "$before_answer" "$t"
        for n in ${session_sets[$t]} "$@"; do xdotool type --delay 40 "$n"; done
        xdotool key Return
    done
}

# Alt+F4, then up to TENTHS tenths of a second (50) for $PROGRAM_PID to end: true where it has.
end_with_alt_f4() {
    xdotool key alt+F4
    for _ in $(seq "${1:-50}"); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
    ! kill -0 "$PROGRAM_PID" 2>/dev/null
}

# The files of the session typed as above with one wrong number a task: the protocol, the raw
# data, the study table's row, and the data package that describes them.
check_session_files() {
    local results=$1 code=$2 name=$3 t
    protocol=$(ls "$results"/*"$code".txt 2>/dev/null | head -n1 || true)
    raw=$(ls "$results"/*"$code".csv 2>/dev/null | head -n1 || true)
    check "protocol has 33 lines" test "$(wc -l <"$protocol")" -eq 33
    for t in 1 2 3 4 5; do
        check "task $t row: Num 4, N[+] 3, N[-] 1" grep -q "^ $t   4    3    1" "$protocol"
    done
    check "N[+] series" grep -qEx 'N\[\+\] : Mean = 3[.,]0,  SD = 0[.,]0,  V = 0%'$'\r''?' "$protocol"
    check "code and name in line 2" grep -q "^Код: $code  Имя: $name  Дата ПФО: " "$protocol"
    check "raw data: 45 rows and a header" test "$(wc -l <"$raw")" -eq 46
    check "study table has one session row" test "$(wc -l <"$results/results.csv")" -eq 2
    check "the folder matches the datapackage.json the program wrote beside it" \
        python3 "$(dirname "${BASH_SOURCE[0]}")/../app/validate_datapackage.py" "$results"
}
