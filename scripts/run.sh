#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target DELKVisualMemory
exec build/app/DELKVisualMemory "$@"
