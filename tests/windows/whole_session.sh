#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A whole session through the program the MSI installed, under wine, with a real keyboard
# (xdotool, XTest): the system menu → «О программе» → OK → registration with a Cyrillic name →
# practice → F1 → five tasks → completion → Alt+F4. Then Documents\DELK.VZP-5 must hold the
# protocol, the raw data and the study row, and the Linux build's --reprint of the raw data must
# give the same protocol byte for byte. The taskbar is hidden while the program runs and back
# after it; the cursor is hidden during the tasks. The «Протокол» window's «Экспорт в Excel…» and
# then --export-xlsx write the folder's tables to workbooks that must hold the CSV files' rows
# with typed cells.
# Usage: whole_session.sh PACKAGE_DIR WINTOOL_EXE LINUX_PROGRAM
set -euo pipefail
if ! ls "${1:-}"/*-win64.msi >/dev/null 2>&1; then
    echo "SKIPPED: no MSI in ${1:-} (the windows_package test makes it)"
    exit 0
fi
msi=$(ls "${1:?usage: whole_session.sh PACKAGE_DIR WINTOOL_EXE LINUX_PROGRAM}"/*-win64.msi | head -n1)
wintool=${2:?}
linuxProgram=${3:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
WATCH_PID=
trap '[[ -z "$WATCH_PID" ]] || kill "$WATCH_PID" 2>/dev/null || true; setxkbmap us 2>/dev/null || true; stop_wine_desktop; [[ -n "${VZP_KEEP_WORK:-}" ]] || rm -rf "$WORK"' EXIT
source "$here/wine_desktop.sh"
source "$here/../support/typed_session.sh"

start_wine_desktop
wine msiexec /i "$(winpath "$msi")" /qn
check "the taskbar is shown before the program starts" test "$(ask taskbar)" = shown
workArea=$(ask workarea)
# The desktop's own colour, where no window is, to look for it later at the screen's bottom edge.
desktopColour=$(import -window root -crop 1x1+640+500 -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-F]\{6\}' | head -n1)

# The program's log on its standard error rather than the debugger's channel.
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
wine "C:\\Program Files\\DELK.VZP-5\\DELKVisualMemory.exe" >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
check "the main window appears" wait_for_window "DELK.VZP-5"
sleep 1
check "the taskbar is hidden while the program runs" test "$(ask taskbar)" = hidden
check "the hidden taskbar's strip is work area while the program runs" \
    test "$(ask workarea)" = 1280x1024+0+0
# The window's frame may lie outside the screen, as a maximized window's does.
mainWindow=$(ask windows | awk -F'\t' '$1 == "DELK.VZP-5" { print $3; exit }')
covers() { # WxH+X+Y covers the whole 1280x1024 desktop
    [[ $1 =~ ^([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+)$ ]] || return 1
    local w=${BASH_REMATCH[1]} h=${BASH_REMATCH[2]} x=${BASH_REMATCH[3]} y=${BASH_REMATCH[4]}
    ((x <= 0 && y <= 0 && x + w >= 1280 && y + h >= 1024))
}
check "the main window covers the whole desktop while the taskbar is hidden (${mainWindow:-none})" \
    covers "$mainWindow"
# What the X server shows: no pixel of the desktop in the rows the taskbar had.
import -window root "$WORK/running.png" 2>/dev/null || true
desktopRows=$(convert "$WORK/running.png" -crop 1280x24+0+1000 +repage -depth 8 txt:- 2>/dev/null |
    grep -c " $desktopColour " || true)
check "no desktop ($desktopColour) shows at the bottom of the screen ($desktopRows px)" \
    bash -c '[[ -n "$1" && -s "$2" && "$3" -eq 0 ]]' _ "$desktopColour" "$WORK/running.png" \
    "$desktopRows"
# The keyboard goes where the pointer is: into wine's desktop.
xdotool mousemove 640 600

open_about_from_system_menu
type_registration E2E-01 'Петров П.П.' type_cyrillic
type_practice
# The screen's changes as the X server made them, from the tasks on.
"$here/damage_watch.py" "$WORK/damage.txt" &
WATCH_PID=$!
for _ in $(seq 50); do [[ -s "$WORK/damage.txt" ]] && break; sleep 0.1; done
xdotool key F1

cursorDuringTask=
ask_cursor_in_task_3() { if [[ $1 -eq 2 ]]; then cursorDuringTask=$(ask cursor); fi; }
before_answer=ask_cursor_in_task_3 type_tasks 10
sleep 2
kill "$WATCH_PID" 2>/dev/null || true
wait "$WATCH_PID" 2>/dev/null || true
WATCH_PID=
check "the cursor is hidden during the tasks ($cursorDuringTask)" test "$cursorDuringTask" = hidden
import -window root "$WORK/completion.png" 2>/dev/null || true

# The Documents known folder: wine links it to a Unix folder ($HOME's, see wine_desktop.sh).
documents=$(readlink -f "$WINEPREFIX/drive_c/users/$(id -un)/Documents")
results=$documents/DELK.VZP-5
check "results are in Documents\\DELK.VZP-5 ($documents)" test -d "$results"
check_session_files "$results" E2E-01 'Петров П.П.'
# The screens' record as the Windows build keeps it (the durations are printed, not judged: a
# test asserts no wall time).
# The compositor's grid: 60 Hz of 166,666 ticks of the 10 MHz counter. Every onset is on it: the
# gaps are whole periods, as many as the frames recorded (to the µs the ticks are rounded to).
# How many are the nominal 60 and 120 (999,996 and 1,999,992 µs) is printed, not judged: a tick
# more than half a refresh late under load goes up a refresh later.
onGrid='NR > 1 && $21 == "copy_clock" && $22 > 0 && $23 > 0 && $24 == "60.000" {
    c = ($19 - $18) - $22 * 16666.6; e = ($20 - $19) - $23 * 16666.6
    if (c >= -1 && c <= 1 && e >= -1 && e <= 1) n++
    if ($22 == 60 && $23 == 120) nominal++ } END { print n + 0, nominal + 0 }'
read -r onsets nominal < <(tr -d '\r' <"$raw" | awk -F, "$onGrid")
check "every row's onsets are copies at the compositor's refreshes, whole periods apart ($onsets of 45)" \
    test "$onsets" -eq 45
echo "  rows at 60 and 120 frames (999,996 and 1,999,992 µs): $nominal of 45"
check "the program says why its screens are copied rather than flipped through a swap chain" \
    grep -Eq "^Timing: screens copied at the compositor's refreshes rather than flipped through a DXGI swap chain: (the swap chain gives no frame statistics|no Direct3D 11 device)" \
    <(tr -d '\r' <"$WORK/program.log")
check "the program says its screens are copied at the compositor's refreshes" \
    grep -q "Timing: screens copied at the compositor's refreshes (60.000 Hz)" "$WORK/program.log"
check "the X server shows each timed screen from its refresh on, nothing before a tick's in the refresh before" \
    /usr/bin/python3 "$here/onsets_vs_damage.py" "$raw" "$WORK/damage.txt"
tr -d '\r' <"$raw" | awk -F, 'NR > 1 && $7 == 1 { printf "  task %s: caption %s ms, exposure %s ms, answer period %s ms\n", $6, $12, $13, $14 }'
LC_ALL=ru_RU.UTF-8 "$linuxProgram" --reprint "$raw" >"$WORK/reprinted.txt" || true
# The Windows program ends its text files' lines as Windows does; everything else must match.
check "every protocol line ends in CR LF" test "$(grep -c $'\r$' "$protocol")" -eq 33
check "the protocol starts with UTF-8's byte order mark, as Notepad-style readers want" \
    test "$(head -c3 "$protocol" | od -An -tx1 | tr -d ' ')" = efbbbf
tail -c +4 "$protocol" | tr -d '\r' >"$WORK/protocol-lf.txt"
check "the Linux --reprint reproduces the protocol byte for byte (line ends aside)" \
    cmp "$WORK/protocol-lf.txt" "$WORK/reprinted.txt"

# «Протокол», the system menu's last item, shows the protocol; Alt+F4 closes only that window.
xdotool key alt+space
sleep 0.5
xdotool key Up Return
check "«Протокол» from the system menu shows the protocol" wait_for_window "Протокол"
import -window root "$WORK/protocol-window.png" 2>/dev/null || true
# Its «Экспорт в Excel…» (after the text and «Открыть папку результатов») asks where to save in
# the system's dialog, which suggests results.xlsx in the results folder.
xdotool key Tab Tab space
check "«Экспорт в Excel…» asks where to save the workbook" wait_for_window "Экспорт в Excel"
sleep 0.5
xdotool key Return
for _ in $(seq 50); do [[ -s "$results/results.xlsx" ]] && break; sleep 0.2; done
check "the workbook from «Экспорт в Excel…» holds the study table and the raw data" \
    /usr/bin/python3 "$here/../app/check_workbook.py" "$results" "$results/results.xlsx"
xdotool key alt+F4
sleep 1
check "Alt+F4 closes the protocol window and leaves the main one" \
    bash -c "! wine '$wintool' windows 2>/dev/null | cut -f1 | grep -qF 'Протокол' && kill -0 $PROGRAM_PID"

check "Alt+F4 ends the program" end_with_alt_f4 100
PROGRAM_PID=
check "the taskbar is shown again after the program" test "$(ask taskbar)" = shown
check "the work area is given back after the program ($workArea)" test "$(ask workarea)" = "$workArea"
check "the cursor is shown again after the program" test "$(ask cursor)" = shown

# The Excel export of the session's folder, by the installed program: the workbook's cells are
# the CSV files' values with their types (the check the Linux export test makes). A second export
# replaces the book that is there; an empty folder is refused and leaves no book.
exe="C:\\Program Files\\DELK.VZP-5\\DELKVisualMemory.exe"
export_xlsx() { # folder, book; prints the program's words and its exit status
    local status=0 words
    words=$(wine "$exe" --export-xlsx "$(winpath "$1")" "$(winpath "$2")" 2>&1) || status=$?
    echo "$(tr -d '\r' <<<"$words") (exit $status)"
}
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
checkBook="$here/../app/check_workbook.py"
mkdir -p "$WORK/Книги"
book="$WORK/Книги/сеанс E2E-01.xlsx"
exported=$(export_xlsx "$results" "$book")
check "--export-xlsx writes the workbook: $exported" \
    bash -c '[[ -f "$1" ]] && [[ "$2" == *"(exit 0)" ]]' _ "$book" "$exported"
check "the workbook holds the study table and the raw data with typed cells" \
    "$python" "$checkBook" "$results" "$book"
cp -r "$results" "$WORK/changed"
sed -i '$d' "$WORK/changed/$(basename "$raw")"
check "the check finds a workbook that is not the CSV files" \
    bash -c '! "$@" >/dev/null' _ "$python" "$checkBook" "$WORK/changed" "$book"
before=$(stat -c %Y.%i "$book")
sleep 1
again=$(export_xlsx "$results" "$book")
check "a second export replaces the workbook: $again" \
    bash -c '[[ "$1" == *"(exit 0)" && "$2" != "$3" ]]' _ "$again" "$(stat -c %Y.%i "$book")" "$before"
check "the replaced workbook is whole" "$python" "$checkBook" "$results" "$book"
mkdir -p "$WORK/empty"
refused=$(export_xlsx "$WORK/empty" "$WORK/empty.xlsx")
check "an empty folder is refused, in Russian, and leaves no workbook: $refused" \
    bash -c '[[ ! -e "$1" && "$2" != *"(exit 0)" && "$2" == *"нет таблицы results.csv"* ]]' _ \
    "$WORK/empty.xlsx" "$refused"

# The timing check on the same desktop: the copy on DWM's grid, each cycle's caption 60 periods
# (999,996 µs) and numbers 120 (1,999,992 µs), the report printed and saved, the taskbar back.
mkdir -p "$WORK/check"
checkStatus=0
wine "$exe" --timing-check --cycles 3 --results-dir "$(winpath "$WORK/check")" \
    >"$WORK/check.txt" 2>"$WORK/check-err.txt" || checkStatus=$?
checkReport=$(ls "$WORK"/check/timing-check_*.txt 2>/dev/null | head -n1 || true)
check "--timing-check ends with 0 and saves its report (exit $checkStatus)" \
    bash -c '[[ $1 -eq 0 && -s $2 ]]' _ "$checkStatus" "$checkReport"
check "the report starts with UTF-8's byte order mark and names the presenter and why not better" \
    bash -c '[[ "$(head -c3 "$1" | od -An -tx1 | tr -d " ")" == efbbbf ]] &&
             grep -q "^Показ: копия в окно на обновлении композитора (DWM)" "$1" &&
             grep -Eq "^Почему не лучше: (swap chain не даёт статистики кадров \(GetFrameStatistics: E_NOTIMPL\)|нет устройства Direct3D 11)" "$1"' \
    _ "$checkReport"
gridCycles=$(tr -d '\r' <"$checkReport" | awk -F, '/^[0-9]+,/ && $8 > 0 && $9 > 0 {
    c = ($6 - $5) - $8 * 16666.6; e = ($7 - $6) - $9 * 16666.6
    if (c >= -1 && c <= 1 && e >= -1 && e <= 1) n++ } END { print n + 0 }')
check "every cycle of the check is on the grid, whole periods apart ($gridCycles of 3)" \
    test "$gridCycles" -eq 3
# Its table, printed: the grid's 999.996 and 1999.992 ms where every cycle was on time.
tr -d '\r' <"$checkReport" | grep -E "^(Надпись|Числа) " | sed 's/^/  /'
check "the taskbar is shown again after the timing check" test "$(ask taskbar)" = shown

echo "$passed passed, $failures failed"
if [[ $failures -ne 0 ]]; then
    mkdir -p "${VZP_TEST_ARTIFACTS:-/tmp}"
    cp "$WORK/completion.png" "${VZP_TEST_ARTIFACTS:-/tmp}/wine-session-completion.png" 2>/dev/null || true
    cp "$WORK/running.png" "${VZP_TEST_ARTIFACTS:-/tmp}/wine-session-running.png" 2>/dev/null || true
    [[ -n "${protocol:-}" ]] && cp "$protocol" "${VZP_TEST_ARTIFACTS:-/tmp}/wine-session-protocol.txt"
fi
[[ $failures -eq 0 ]]
