#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The datapackage.json the program writes describes the files it writes, and the validator
# notices when a file stops matching it. Usage: datapackage_test.sh TOOL WORK_DIR
set -uo pipefail
tool=$1
work=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
validate() { python3 "$here/validate_datapackage.py" "$1"; }
rm -rf "$work"
mkdir -p "$work"
folder="$work/results"
"$tool" folder "$folder" || { echo "FAIL: the sessions were not written"; exit 1; }

status=0
if out=$(validate "$folder"); then
    echo "PASS the written files match their datapackage.json: $out"
else
    echo "FAIL the written files do not match their datapackage.json:"
    echo "$out"
    status=1
fi
described=$(python3 -c 'import json,sys; print(" ".join("%s:%d" % (r["name"], len(r["path"]) if isinstance(r["path"], list) else 1) for r in json.load(open(sys.argv[1]))["resources"]))' \
    "$folder/datapackage.json")
# The study table; one resource for the three sessions' raw data, one for the older file.
[[ "$described" == "study-table:1 raw-data:3 raw-data-first-release-with-bom:1" ]] ||
    { echo "FAIL the resources are '$described'"; status=1; }

# A study table of an older version is continued under its own header and results-2.csv
# beside it gets every column; both are described, each by its own header.
for fixture in "$here"/../results/fixtures/results-ending-*.csv; do
    older="$work/older-$(basename "$fixture" .csv)"
    mkdir -p "$older"
    cp "$fixture" "$older/results.csv"
    "$tool" folder "$older" || { echo "FAIL: the sessions were not written beside $fixture"; exit 1; }
    what="with $(basename "$fixture")"
    if out=$(validate "$older"); then
        echo "PASS $what the files match their datapackage.json: $out"
    else
        echo "FAIL $what the files do not match their datapackage.json:"
        echo "$out"
        status=1
    fi
    size=$(stat -c %s "$fixture")
    cmp -s -n "$size" "$fixture" "$older/results.csv" ||
        { echo "FAIL $what the older table was rewritten"; status=1; }
    tables=$(python3 -c 'import json,sys; print(" ".join(r["path"] for r in json.load(open(sys.argv[1]))["resources"] if r["name"].startswith("study-table")))' \
        "$older/datapackage.json")
    [[ "$tables" == "results.csv results-2.csv" ]] ||
        { echo "FAIL $what the study tables described are '$tables'"; status=1; }
done

# StoreNames=protocol: the name only in the protocols, and the package still fits the files.
private="$work/names-in-protocol"
"$tool" folder-names-in-protocol "$private" || { echo "FAIL: the sessions were not written"; exit 1; }
if out=$(validate "$private"); then
    echo "PASS with StoreNames=protocol the files match their datapackage.json: $out"
else
    echo "FAIL with StoreNames=protocol the files do not match their datapackage.json:"
    echo "$out"
    status=1
fi
if grep -l "Петрова" "$private"/*.csv; then
    echo "FAIL with StoreNames=protocol a CSV file holds the name"
    status=1
elif [[ $(grep -l "Петрова" "$private"/*.txt | wc -l) != 3 ]]; then
    echo "FAIL with StoreNames=protocol the protocols lost the name"
    status=1
else
    echo "PASS with StoreNames=protocol the name is in the three protocols and no CSV file"
fi

# The de-identified copy: valid against its own package, and nothing that names anyone.
copy="$work/deidentified"
rm -rf "$copy"
if ! "$tool" deidentify "$folder" "$copy"; then
    echo "FAIL the de-identified copy was not written"
    status=1
elif out=$(validate "$copy"); then
    echo "PASS the de-identified copy matches its own datapackage.json: $out"
    leaks=$(grep -l -e "Петрова" -e "Старый" -e "$(hostname)" -e "_A1" -e "T10:" -e "operator" \
        -e "protocol_file" "$copy"/*.csv || true)
    leaks+=$(grep -l -e "Петрова" -e "Старый" -e "$(hostname)" "$copy/datapackage.json" || true)
    [[ -z "$leaks" ]] || { echo "FAIL the copy still names someone or a time: $leaks"; status=1; }
    [[ $(ls "$copy" | grep -c "\.txt$") == 0 ]] || { echo "FAIL protocols copied"; status=1; }
    [[ $(ls "$copy"/*.csv | wc -l) == 5 ]] || { echo "FAIL not five tables in the copy"; status=1; }
    days=$(python3 -c 'import csv,sys; print(" ".join(sorted({r["session_start"] for r in csv.DictReader(open(sys.argv[1], encoding="utf-8"))})))' \
        "$copy/results.csv")
    [[ "$days" == "2026-12-22" ]] || { echo "FAIL the copy's days are '$days'"; status=1; }
    "$tool" deidentify "$folder" "$copy" 2>"$work/again.txt" &&
        { echo "FAIL a second copy went into the full folder"; status=1; }
    grep -q "не пуста" "$work/again.txt" ||
        { echo "FAIL a full copy folder is not refused in Russian: $(cat "$work/again.txt")"; status=1; }
else
    echo "FAIL the de-identified copy does not match its own datapackage.json:"
    echo "$out"
    status=1
fi

# Each of these spoils one thing; the validator must say so.
spoil() { # name, what the validator must say, then a command run in a copy of the folder
    local name=$1 said=$2
    shift 2
    rm -rf "$work/spoilt"
    cp -r "$folder" "$work/spoilt"
    (cd "$work/spoilt" && "$@")
    if out=$(validate "$work/spoilt"); then
        echo "FAIL the validator passed a folder with $name"
        status=1
    elif ! grep -qF -- "$said" <<<"$out"; then
        echo "FAIL with $name the validator did not say '$said' but:"
        echo "$out"
        status=1
    else
        echo "PASS the validator finds $name: $(grep -F -- "$said" <<<"$out" | head -n 1 | cut -c 1-160)"
    fi
}
raw='f=$(ls 2026-12-22_*.csv | head -n 1)'
spoil "a decimal comma" "does not parse as number" \
    sh -c "$raw"'; sed -i "2s/,12\.500,/,\"12,5\",/" "$f"'
spoil "a key out of range" "key = 100 is above 99" \
    sh -c "$raw"'; sed -i "2s/,1,1,14,97,/,1,1,100,97,/" "$f"'
spoil "an unknown mark" "is not one of" \
    sh -c "$raw"'; sed -i "2s/,97,+,/,97,x,/" "$f"'
spoil "an undescribed file" "extra.csv is in the folder but not in datapackage.json" \
    sh -c "$raw"'; cp "$f" extra.csv'
spoil "a column more" "is not the described fields" \
    sed -i '1s/\r$/,extra\r/' results.csv
spoil "a line without CR" "a line ends without CR" \
    sed -i '3s/\r$//' results.csv
spoil "a time without milliseconds" "does not parse as datetime" \
    sed -i '2s/T10:00:30\.250+03:00/T10:00:30+03:00/' results.csv
spoil "an undeclared byte-order mark" "declared utf-8, the file starts with" \
    sed -i '1s/^/\xef\xbb\xbf/' results.csv
exit "$status"
