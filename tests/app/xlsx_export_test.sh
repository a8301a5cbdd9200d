#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --export-xlsx writes a workbook whose cells are the CSV files' values with their types; a
# failed export leaves an earlier workbook as it was. Usage: xlsx_export_test.sh PROGRAM TOOL WORK
set -uo pipefail
program=$1
tool=$2
work=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# openpyxl is Debian's python3-openpyxl, for Debian's own interpreter.
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
rm -rf "$work"
mkdir -p "$work"
folder="$work/results"
"$tool" folder "$folder" || { echo "FAIL: the sessions were not written"; exit 1; }

status=0
book="$work/book.xlsx"
if ! out=$("$program" --export-xlsx "$folder" "$book" 2>&1); then
    echo "FAIL the export failed: $out"
    exit 1
fi
echo "$out"
if out=$("$python" "$here/check_workbook.py" "$folder" "$book"); then
    echo "PASS every row of both tables is in the workbook with typed cells:"
    echo "$out"
else
    echo "FAIL the workbook is not the CSV files:"
    echo "$out"
    status=1
fi

# An older study table and the newer one beside it come out as one sheet, a row per session.
older="$work/older"
mkdir -p "$older"
cp "$here/fixtures/results-ending-tasks_done.csv" "$older/results.csv"
"$tool" folder "$older" || { echo "FAIL: the sessions were not written beside the older table"; exit 1; }
if ! out=$("$program" --export-xlsx "$older" "$work/older.xlsx" 2>&1); then
    echo "FAIL the export beside an older table failed: $out"
    status=1
elif out=$("$python" "$here/check_workbook.py" "$older" "$work/older.xlsx"); then
    echo "PASS an older table and the newer one make one sheet:"
    echo "$out"
else
    echo "FAIL the workbook of an older table is not the CSV files:"
    echo "$out"
    status=1
fi

# The check notices a cell that differs.
cp -r "$folder" "$work/changed"
sed -i '2s/,12\.500,/,12.501,/' "$work/changed/results.csv"
if "$python" "$here/check_workbook.py" "$work/changed" "$book" >/dev/null; then
    echo "FAIL the check passed a workbook that differs from the CSV"
    status=1
else
    echo "PASS the check finds a cell that differs"
fi

# A folder whose table is damaged: the export says so, and the earlier book stays whole.
cp -r "$folder" "$work/damaged"
printf '"unclosed\r\n' >>"$work/damaged/results.csv"
before=$(sha256sum <"$book")
if out=$("$program" --export-xlsx "$work/damaged" "$book" 2>&1); then
    echo "FAIL a damaged table was exported: $out"
    status=1
elif [[ "$(sha256sum <"$book")" != "$before" ]]; then
    echo "FAIL the failed export changed the earlier workbook"
    status=1
elif ! grep -q 'results.csv.*кавычка не закрыта' <<<"$out"; then
    echo "FAIL the message does not name the file and the fault: $out"
    status=1
else
    echo "PASS a damaged table is refused and the earlier workbook kept: $out"
fi

# A link or a folder at the workbook's name is refused, and nothing is written through the link.
echo keep >"$work/outside"
ln -s "$work/outside" "$work/link.xlsx"
mkdir -p "$work/folder.xlsx"
for target in link.xlsx folder.xlsx; do
    if out=$("$program" --export-xlsx "$folder" "$work/$target" 2>&1); then
        echo "FAIL exported to $target: $out"
        status=1
    elif [[ "$(cat "$work/outside")" != keep ]]; then
        echo "FAIL the export wrote through the link"
        status=1
    elif grep -q '[A-Za-z]\{5,\}\.$' <<<"$out"; then
        echo "FAIL the message is not in Russian: $out"
        status=1
    else
        echo "PASS $target refused: $out"
    fi
done

# Nothing to export.
mkdir -p "$work/empty"
if out=$("$program" --export-xlsx "$work/empty" "$work/empty.xlsx" 2>&1) || [[ -e "$work/empty.xlsx" ]]; then
    echo "FAIL an empty folder was exported"
    status=1
else
    echo "PASS an empty folder is refused: $out"
fi
exit "$status"
