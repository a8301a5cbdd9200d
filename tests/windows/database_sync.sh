#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build's libpq under wine: a session the Linux build left waiting in a results
# folder is sent by the Windows program's --sync to a PostgreSQL server on 127.0.0.1 (the
# tests' own), and the database then holds it equal to its files; a second --sync has nothing
# to send. Then a whole session typed into the Windows program sends itself after its end.
# Usage: database_sync.sh PACKAGE_DIR PG_TEST_SERVER WORKSTATION SCHEMA.sql WINTOOL_EXE
set -euo pipefail
if ! ls "${1:-}"/*-win64.zip >/dev/null 2>&1; then
    echo "SKIPPED: no zip in ${1:-} (the windows_package test makes it)"
    exit 0
fi
zip=$(readlink -f "$(ls "$1"/*-win64.zip | head -n1)")
helper=${2:?}
workstation=${3:?}
schema=${4:?}
wintool=${5:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
source "$here/wine_desktop.sh"
source "$here/../support/typed_session.sh"
source "$here/../support/pg_test_server.sh"

trap 'stop_wine_desktop; stop_pg_server; [[ -n "${VZP_KEEP_WORK:-}" ]] || rm -rf "$WORK"' EXIT
skip() { echo "SKIPPED: $*"; exit 0; }
start_pg_server "$helper" "$schema"

# One session, left waiting: the Linux build ran it against a port where nothing listens.
results=$WORK/results
mkdir -p "$results"
"$workstation" "$results" "host=127.0.0.1 port=1 dbname=vzp user=ws1 connect_timeout=2" 1 win \
    2>/dev/null || true
waiting() { grep -c '^2026-' "$results/database-outbox.txt" || true; }
check "the session waits in the outbox" test "$(waiting)" -eq 1

start_wine_desktop
(cd "$WORK" && unzip -q "$zip")
program=$(ls "$WORK"/DELK.VZP-5-*-win64/DELKVisualMemory.exe)
# The password file as wine sees it, with forward slashes: a backslash escapes in libpq's strings.
winConninfo=${conninfo/passfile=\//passfile=Z:\/}
printf '[General]\r\nDatabase="%s"\r\nDatabaseTimeout=10\r\n' "$winConninfo" >"$WORK/settings.ini"
sync() {
    wine "$program" --settings "$(winpath "$WORK/settings.ini")" --results-dir "$(winpath "$results")" \
        --sync >"$WORK/sync.log" 2>&1
}
check "--sync under wine sends the session" sync
cat "$WORK/sync.log"
check "the database holds the session as its files, column for column" \
    test "$(pg_compare "$results")" = "same 1"
check "nothing waits any more" test "$(waiting)" -eq 0
check "a second --sync has nothing to send" sync

# A session through the window, with a real keyboard (xdotool), sent after its closing message.
typed=$WORK/typed
mkdir -p "$typed"
wine "$program" --settings "$(winpath "$WORK/settings.ini")" --results-dir "$(winpath "$typed")" \
    >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
check "the main window appears" wait_for_window "DELK.VZP-5"
sleep 1
xdotool mousemove 640 600
open_about_from_system_menu
type_registration WINE-DB 'Orlova O.O.'
xdotool key F1
type_tasks
sleep 3
check "the typed session is in the database as in its files" \
    test "$(pg_compare "$typed")" = "same 1"
check "nothing of it waits" test "$(grep -c '^20[0-9][0-9]-' "$typed/database-outbox.txt" || true)" -eq 0
end_with_alt_f4 || true
PROGRAM_PID=
checks_summary
