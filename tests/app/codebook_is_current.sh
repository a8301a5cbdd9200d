#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# docs/codebook.md is the codebook the schema makes. After a change of the schema, remake it:
#   build/tests/app/results_schema_tool codebook > docs/codebook.md
# Usage: codebook_is_current.sh TOOL CODEBOOK.md
set -uo pipefail
if diff -u "$2" <("$1" codebook); then
    echo "PASS $2 is what the schema says"
else
    echo "FAIL $2 is not what the schema says; remake it with: $1 codebook > $2"
    exit 1
fi
