#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program's presenter under wine, through --timing-check from the package's folder:
# the swap chain is made, wine's frame statistics answer E_NOTIMPL (or no Direct3D device can be
# had), so the screens go back to the copy on the compositor's grid; the log and the report say
# why, the check ends (no wait on a report that never comes), every cycle is whole periods of
# DWM's grid, and an XDamage observer sees each timed screen change from its refresh on.
# VZP_PRESENTER=copy asks for the copy, and VZP_PRESENTER=flip keeps the swap chain without
# statistics: its onsets then the refreshes the presents were made at, still on the grid.
# Usage: flip_fallback.sh PROBE_DIR (the package's folder, as the read-back test has it)
set -euo pipefail
probeDir=${1:?usage: flip_fallback.sh PROBE_DIR}
if [[ ! -f "$probeDir/DELKVisualMemory.exe" ]]; then
    echo "SKIPPED: no DELKVisualMemory.exe in $probeDir (the windows_package test makes it)"
    exit 0
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
WATCH_PID=
trap '[[ -z "$WATCH_PID" ]] || kill "$WATCH_PID" 2>/dev/null || true; stop_wine_desktop
      [[ -n "${VZP_KEEP_WORK:-}" ]] && echo "work folder: $WORK" || rm -rf "$WORK"' EXIT
source "$here/wine_desktop.sh"

start_wine_desktop
# The program's log on its standard error rather than the debugger's channel.
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
exe=$probeDir/DELKVisualMemory.exe
cycles=3

# The check's cycles as raw-data rows, for the observer's comparison.
cycles_csv() { # report, csv
    echo "task,position,caption_onset_us,exposure_onset_us,answer_onset_us" >"$2"
    tr -d '\r' <"$1" | awk -F, '/^[0-9]+,/ { print $1 ",1," $5 "," $6 "," $7 }' >>"$2"
}
# Cycles whose caption and numbers are whole periods of the 60 Hz grid (166,666 ticks of the
# 10 MHz counter), as many as their frames say.
on_grid() { # report
    tr -d '\r' <"$1" | awk -F, '/^[0-9]+,/ && $8 > 0 && $9 > 0 {
        c = ($6 - $5) - $8 * 16666.6; e = ($7 - $6) - $9 * 16666.6
        if (c >= -1 && c <= 1 && e >= -1 && e <= 1) n++ } END { print n + 0 }'
}

# Runs the check with VZP_PRESENTER set as given (empty: not set), the observer watching;
# leaves $WORK/<name>/{log,report,damage}.
run_check() { # name, VZP_PRESENTER
    local dir=$WORK/$1 status=0
    mkdir -p "$dir/results"
    "$here/damage_watch.py" "$dir/damage" &
    WATCH_PID=$!
    for _ in $(seq 50); do [[ -s "$dir/damage" ]] && break; sleep 0.1; done
    # A report that never came must not hold the check: it has its time, and no more.
    VZP_PRESENTER=$2 timeout 120 wine "$exe" --timing-check --cycles $cycles \
        --results-dir "$(winpath "$dir/results")" >"$dir/out" 2>"$dir/err" || status=$?
    sleep 0.5
    kill "$WATCH_PID" 2>/dev/null || true
    wait "$WATCH_PID" 2>/dev/null || true
    WATCH_PID=
    tr -d '\r' <"$dir/err" >"$dir/log"
    report=$(ls "$dir"/results/timing-check_*.txt 2>/dev/null | head -n1 || true)
    [[ -n "$report" ]] && tr -d '\r' <"$report" >"$dir/report"
    check "$1: --timing-check ends with 0 and saves its report (exit $status)" \
        bash -c '[[ $1 -eq 0 && -s $2 ]]' _ "$status" "$dir/report"
    [[ -s "$dir/report" ]] || touch "$dir/report"
    sed -n 's/^Timing: screens \(copied at the compositor.s refreshes rather\|flipped\)/  &/p' \
        "$dir/log"
    grep -E "^(Показ:|Почему не лучше:|Надпись |Числа )" "$dir/report" | sed 's/^/  /' || true
    check "$1: every cycle is whole periods of the compositor's grid ($(on_grid "$dir/report") of $cycles)" \
        test "$(on_grid "$dir/report")" -eq $cycles
}

# What wine gives: a device with no statistics, or no device where it has no GL or Vulkan.
fallback='Timing: screens copied at the compositor.s refreshes rather than flipped through a DXGI swap chain: '
noStatistics='the swap chain gives no frame statistics \(GetFrameStatistics: E_NOTIMPL\)'
noDevice='no Direct3D 11 device \(D3D11CreateDevice: [^)]*\)'
reportNoStatistics='swap chain не даёт статистики кадров \(GetFrameStatistics: E_NOTIMPL\)'
reportNoDevice='нет устройства Direct3D 11 \(D3D11CreateDevice: [^)]*\)'

run_check default ""
d=$WORK/default
check "default: the log says the screens are copied, and why (E_NOTIMPL or no device)" \
    grep -Eq "^$fallback($noStatistics|$noDevice)$" "$d/log"
check "default: the report names the copy on DWM's grid and the same reason" \
    bash -c 'grep -q "^Показ: копия в окно на обновлении композитора (DWM), время показа — это обновление$" "$1" &&
             grep -Eq "^Почему не лучше: ($2|$3)$" "$1"' _ "$d/report" "$reportNoStatistics" "$reportNoDevice"
check "default: the copy goes on at the compositor's refreshes" \
    grep -q "^Timing: screens copied at the compositor's refreshes (60.000 Hz)$" "$d/log"
cycles_csv "$d/report" "$d/onsets.csv"
check "default: the X server shows each timed screen from its refresh on" \
    /usr/bin/python3 "$here/onsets_vs_damage.py" "$d/onsets.csv" "$d/damage"

run_check copy copy
check "copy: VZP_PRESENTER=copy is logged and reported as the reason" \
    bash -c 'grep -q "^$1VZP_PRESENTER=copy$" "$2" &&
             grep -q "^Почему не лучше: копия задана (VZP_PRESENTER=copy)$" "$3"' _ \
    "$fallback" "$WORK/copy/log" "$WORK/copy/report"

run_check flip flip
f=$WORK/flip
if grep -Eq "^$fallback$noDevice$" "$f/log"; then
    echo "  no Direct3D device here: the forced swap chain falls back as the default does"
    check "flip: without a device the report gives that reason" \
        grep -Eq "^Почему не лучше: $reportNoDevice$" "$f/report"
else
    check "flip: the swap chain is kept without statistics, as asked, and the log says so" \
        grep -Eq "^Timing: screens flipped through a DXGI swap chain as asked \(VZP_PRESENTER=flip\), their onsets the refreshes they were presented at: $noStatistics$" \
        "$f/log"
    check "flip: the report names the swap chain and why its onsets are the refreshes" \
        bash -c 'grep -q "^Показ: DXGI flip model (VZP_PRESENTER=flip): экраны через swap chain на обновлении композитора, время показа — это обновление$" "$1" &&
                 grep -Eq "^Почему не лучше: $2$" "$1"' _ "$f/report" "$reportNoStatistics"
    check "flip: nothing falls back to the copy on the way" \
        bash -c '! grep -q "rather than flipped" "$1"' _ "$f/log"
    # wine renders a child window's Direct3D off screen and does not bring it to the X server's
    # screen here, so what the observer sees of these screens is printed, not judged.
    cycles_csv "$f/report" "$f/onsets.csv"
    /usr/bin/python3 "$here/onsets_vs_damage.py" "$f/onsets.csv" "$f/damage" | tail -n1 || true
fi
checks_summary
