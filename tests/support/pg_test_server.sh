#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the session tests with a database: the tests' own PostgreSQL (pg_test_server) as a
# coprocess, which compares a results folder with what the database holds.
# Usage: start_pg_server HELPER SCHEMA.sql (sets conninfo; calls the caller's skip REASON where
# no server can run here); pg_compare DIR (prints "same N" or what differs); stop_pg_server

start_pg_server() {
    local tag
    coproc PG { "$1" "$2"; }
    pg_pid=$PG_PID
    read -r -u "${PG[0]}" tag conninfo
    case $tag in
    SKIP) skip "$conninfo" ;;
    WRITER) ;;
    *) echo "FAILED: the test server did not start: $conninfo"; exit 1 ;;
    esac
}

pg_compare() {
    local verdict detail
    echo "compare $1" >&"${PG[1]}"
    read -r -u "${PG[0]}" verdict detail
    echo "$verdict $detail"
}

# The end of its input stops the server.
stop_pg_server() {
    [[ -n "${PG[1]:-}" ]] && eval "exec ${PG[1]}>&-"
    [[ -z "${pg_pid:-}" ]] || wait "$pg_pid" 2>/dev/null || true
}
