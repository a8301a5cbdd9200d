#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes what the wine tests use: the zip and the MSI (scripts/build-windows.sh, which builds Qt
# for Windows first when its cache is missing) and the small probe wintool.exe.
# Usage: build_package.sh OUT_DIR. Without the cross tools it says SKIPPED and exits 0.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:?usage: build_package.sh OUT_DIR}

missing=()
for tool in x86_64-w64-mingw32-g++-posix wine wineserver wixl wixl-heat msiinfo zip Xvfb \
    xdotool setxkbmap; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || missing+=(python3-xlib)
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "SKIPPED: the Windows package tests need ${missing[*]} (scripts/setup.sh --cross)"
    exit 0
fi

mkdir -p "$out"
VZP_WIN_BUILD_DIR="$out/win64" "$root/scripts/build-windows.sh" "$out/package"
x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Wpedantic -Werror -O1 -static \
    "$here/wintool.cpp" -o "$out/wintool.exe"
