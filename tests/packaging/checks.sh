#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the packaging tests: checks that show the failing command's output, and the tally.
# Usage: source checks.sh; check NAME COMMAND...; ...; finish (ends the script with the status)

passed=0
failed=0
check() { # name, then a command that must succeed
    local name=$1
    shift
    local output
    if output=$("$@" 2>&1); then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        [[ -n "$output" ]] && sed 's/^/    /' <<<"$output"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [[ $failed -eq 0 ]]
    exit
}
