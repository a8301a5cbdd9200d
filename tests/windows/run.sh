#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows desktop services and their test program with mingw-w64 and runs it under
# wine on a private Xvfb display. Usage: run.sh [BUILD_DIR]  (default: build-windows in the repo).
# Without the cross tools it says SKIPPED and exits 0.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-windows}

cxx=${VZP_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
windres=${VZP_MINGW_WINDRES:-x86_64-w64-mingw32-windres}
wine=${VZP_WINE:-$(command -v wine64 || command -v wine || true)}
wineserver=$(command -v wineserver || true)

missing=()
command -v "$cxx" >/dev/null || missing+=("$cxx")
command -v "$windres" >/dev/null || missing+=("$windres")
[[ -n "$wine" ]] || missing+=(wine64)
[[ -n "$wineserver" ]] || missing+=(wineserver)
command -v xvfb-run >/dev/null || missing+=(xvfb-run)
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "SKIPPED: the Windows services test needs ${missing[*]} (scripts/setup.sh --cross installs them)"
    exit 0
fi

mkdir -p "$build"
exe="$build/windows_services_test.exe"
"$windres" -O coff "$root/packaging/windows/resources.rc" -o "$build/resources.o"
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -O1 -I"$root/app/platform/windows" -I"$root" \
    "$root/app/platform/windows/WindowsDesktopServices.cpp" "$here/windows_services_test.cpp" "$build/resources.o" \
    -static -luser32 -lwinmm -o "$exe"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs while the prefix is created: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINE="$wine" WINESERVER="$wineserver" VZP_TEST_EXE="$exe"
# A wineserver left from an earlier run would still talk to that run's X display.
"$wineserver" -k 2>/dev/null || true

# The inner shell stops this prefix's wineserver (and with it explorer) before Xvfb goes away.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    status=0
    "$WINE" "$VZP_TEST_EXE" || status=$?
    "$WINESERVER" -k 2>/dev/null || true
    exit $status'
