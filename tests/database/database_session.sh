#!/usr/bin/env bash
# A whole session of the real program with a real keyboard on a real X server, a database
# configured: after the closing message the session is in PostgreSQL, equal to its files column
# for column, nothing waits, and --sync then has nothing to do. Exit 77 where no PostgreSQL
# server can run.
set -euo pipefail
program=${1:?usage: database_session.sh PROGRAM PG_TEST_SERVER SCHEMA.sql}
helper=${2:?}
schema=${3:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
source "$here/../e2e/xsession.sh"
source "$here/../support/typed_session.sh"
source "$here/../support/pg_test_server.sh"

trap 'stop_all; stop_pg_server; rm -rf "$WORK"' EXIT
skip() { echo "SKIP: $*"; exit 77; }
start_pg_server "$helper" "$schema"
printf '[General]\nDatabase="%s"\nDatabaseTimeout=5\n' "$conninfo" >"$WORK/settings.ini"
results="$WORK/results"

start_x
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$results"
open_about_and_confirm
type_registration DB-01 'Sidorova S.S.'
xdotool key F1
type_tasks
sleep 2

check "the database holds the session as its files, column for column" \
    test "$(pg_compare "$results")" = "same 1"
check "nothing waits in the outbox" test "$(wc -l <"$results/database-outbox.txt")" -eq 1
check "Alt+F4 closes the window without a message" end_with_alt_f4
PROGRAM_PID=
check "--sync: everything is in" "$program" --settings "$WORK/settings.ini" \
    --results-dir "$results" --sync
checks_summary
