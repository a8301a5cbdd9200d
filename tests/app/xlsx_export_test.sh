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

# Under a Russian locale, whose decimal separator is a comma, the workbook's numbers are still
# numbers. The locale is made here: a build machine need not have it.
locales="$work/locales"
mkdir -p "$locales"
if ! localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8" 2>"$work/localedef.log" ||
    [[ "$(LOCPATH="$locales" LC_ALL=ru_RU.UTF-8 /usr/bin/printf '%.1f' 1.5)" != "1,5" ]]; then
    echo "FAIL no Russian locale for the test: $(tail -n2 "$work/localedef.log")"
    status=1
elif ! out=$(LOCPATH="$locales" LC_ALL=ru_RU.UTF-8 "$program" --export-xlsx "$folder" \
    "$work/russian.xlsx" 2>&1); then
    echo "FAIL the export under a Russian locale failed: $out"
    status=1
elif out=$("$python" "$here/check_workbook.py" "$folder" "$work/russian.xlsx" 2>&1); then
    echo "PASS under a Russian locale the numbers are numbers"
else
    echo "FAIL the workbook written under a Russian locale is not the CSV files:"
    echo "$out" | tail -n 5
    status=1
fi

# An older study table and the newer one beside it come out as one sheet, a row per session.
older="$work/older"
mkdir -p "$older"
cp "$here/../results/fixtures/results-ending-tasks_done.csv" "$older/results.csv"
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

# A sheet whose rows run out goes on in the next one, each with the header (here 50 rows a
# sheet, the header's included, instead of Excel's 1,048,576).
if ! out=$("$tool" export "$folder" "$work/split.xlsx" 50 2>&1); then
    echo "FAIL the export in sheets of 50 rows failed: $out"
    status=1
elif out=$("$python" "$here/check_workbook.py" --rows-per-sheet 50 "$folder" "$work/split.xlsx"); then
    echo "PASS rows beyond a sheet's limit go on in the next sheet:"
    echo "$out"
else
    echo "FAIL the workbook in sheets of 50 rows is not the CSV files:"
    echo "$out"
    status=1
fi

# A table the export cannot read is not left out silently: the book is written with the rest,
# the file is named with why, and the exit code says so.
left_out_case() { # name, how to spoil the copy, what the message must say
    local name=$1 spoil=$2 says=$3 code=0
    rm -rf "$work/$name"
    cp -r "$folder" "$work/$name"
    (cd "$work/$name" && eval "$spoil")
    out=$(timeout 20 "$program" --export-xlsx "$work/$name" "$work/$name.xlsx" 2>&1) || code=$?
    if [[ $code -ne 4 ]]; then
        echo "FAIL $name: exit code $code, not 4: $out"
        status=1
    elif ! grep -q "results.csv» — $says" <<<"$out"; then
        echo "FAIL $name: the message does not name the table and why: $out"
        status=1
    elif ! "$python" -c 'import openpyxl, sys; b = openpyxl.load_workbook(sys.argv[1]); sys.exit(b["Исходные данные"].max_row != 181)' "$work/$name.xlsx"; then
        echo "FAIL $name: the book does not hold the raw data of the four sessions"
        status=1
    else
        echo "PASS $name: exit 4, $out"
    fi
}
left_out_case piped 'rm results.csv && mkfifo results.csv' 'не обычный файл'
left_out_case misheaded "sed -i '1s/session_id/sessoin_id/' results.csv" 'заголовок не тот'

# A device, a pipe or a link at the workbook's name is never replaced, and a device is never
# written to.
mkfifo "$work/pipe.xlsx"
if out=$(timeout 20 "$program" --export-xlsx "$folder" "$work/pipe.xlsx" 2>&1) || [[ ! -p "$work/pipe.xlsx" ]]; then
    echo "FAIL a pipe at the workbook's name was replaced or written: $out"
    status=1
else
    echo "PASS a pipe at the workbook's name is refused: $out"
fi
if mknod "$work/null.xlsx" c 1 3 2>/dev/null; then
    if out=$("$program" --export-xlsx "$folder" "$work/null.xlsx" 2>&1) || [[ ! -c "$work/null.xlsx" ]]; then
        echo "FAIL a device at the workbook's name was replaced: $out"
        status=1
    else
        echo "PASS a device at the workbook's name is refused and stays: $out"
    fi
else
    echo "SKIP a device at the workbook's name: mknod needs root"
fi
ln -s /dev/null "$work/devlink.xlsx"
if out=$("$program" --export-xlsx "$folder" "$work/devlink.xlsx" 2>&1) || [[ ! -L "$work/devlink.xlsx" ]]; then
    echo "FAIL a link to a device at the workbook's name was replaced: $out"
    status=1
else
    echo "PASS a link to a device at the workbook's name is refused: $out"
fi
if [[ -n "$(find "$work" -maxdepth 1 -name '.DELK.VZP-5-export-*')" ]]; then
    echo "FAIL an export left its scratch folder behind"
    status=1
fi

# Nothing to export.
mkdir -p "$work/empty"
if out=$("$program" --export-xlsx "$work/empty" "$work/empty.xlsx" 2>&1) || [[ -e "$work/empty.xlsx" ]]; then
    echo "FAIL an empty folder was exported"
    status=1
else
    echo "PASS an empty folder is refused: $out"
fi
exit "$status"
