#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The MSI under wine: a quiet per-machine install puts the program under Program Files with its
# Start-menu shortcut and uninstall entry; the installed program answers --version; a quiet
# uninstall takes all of it away again.
# The system menu's own Close (wine's "&Close": its mnemonic C) ends the program as any window.
# Usage: msi_install.sh PACKAGE_DIR WINTOOL_EXE (PACKAGE_DIR holds the .msi that
# scripts/build-windows.sh made)
set -euo pipefail
if ! ls "${1:-}"/*-win64.msi >/dev/null 2>&1; then
    echo "SKIPPED: no MSI in ${1:-} (the windows_package test makes it)"
    exit 0
fi
msi=$(ls "${1:?usage: msi_install.sh PACKAGE_DIR}"/*-win64.msi | head -n1)
wintool=${2:?usage: msi_install.sh PACKAGE_DIR WINTOOL_EXE}
WORK=$(mktemp -d)
trap 'stop_wine_desktop; rm -rf "$WORK"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/wine_desktop.sh"

check "the MSI's shortcut carries the program's icon" \
    bash -c "msiinfo export '$msi' Shortcut | grep -q 'ProgramShortcut.*DELK.VZP-5.*ProgramIcon'"
check "the MSI installs per machine" \
    bash -c "msiinfo export '$msi' Property | grep -qP '^ALLUSERS\t1'"

start_wine_desktop
installed="$WINEPREFIX/drive_c/Program Files/DELK.VZP-5"
# Windows puts a per-machine shortcut in the common Start menu; wine's msi puts it in the user's.
shortcuts=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/DELK.VZP-5.lnk"
    "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/DELK.VZP-5.lnk")
shortcutCount() { local n=0 s; for s in "${shortcuts[@]}"; do [[ -f "$s" ]] && n=$((n + 1)); done; echo $n; }

check "msiexec /i /qn succeeds" wine msiexec /i "$(winpath "$msi")" /qn
for file in DELKVisualMemory.exe Qt6Core.dll Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll qtbase_ru.qm qt.conf libstdc++-6.dll; do
    check "installed: $file" test -f "$installed/$file"
done
check "Start-menu shortcut" test "$(shortcutCount)" -eq 1
check "uninstall entry" bash -c "wine uninstaller --list 2>/dev/null | grep -q 'DELK.VZP-5'"
version=$(wine "C:\\Program Files\\DELK.VZP-5\\DELKVisualMemory.exe" --version 2>/dev/null |
    tr -d '\r')
expected="DELK.VZP-5 $(basename "$msi" | sed 's/^DELK\.VZP-5-\(.*\)-win64\.msi$/\1/')"
check "the installed program answers --version: $version" test "$version" = "$expected"

wine "C:\\Program Files\\DELK.VZP-5\\DELKVisualMemory.exe" >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
for _ in $(seq 100); do
    wine "$wintool" windows 2>/dev/null | cut -f1 | grep -qx 'DELK.VZP-5' && break
    sleep 0.2
done
sleep 1
xdotool mousemove 640 600 key alt+space
sleep 0.5
xdotool key c
for _ in $(seq 100); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
check "the system menu's Close ends the program" bash -c "! kill -0 $PROGRAM_PID 2>/dev/null"
PROGRAM_PID=
check "the taskbar is back after Close" test "$(wine "$wintool" taskbar 2>/dev/null | tr -d '\r')" = shown

check "msiexec /x /qn succeeds" wine msiexec /x "$(winpath "$msi")" /qn
# wine's msi leaves the emptied folder behind (Windows removes it: RemoveFolder in the MSI).
check "no file of the program is left" test -z "$(find "$installed" -type f 2>/dev/null)"
check "the shortcut is gone" test "$(shortcutCount)" -eq 0
check "the uninstall entry is gone" \
    bash -c "! wine uninstaller --list 2>/dev/null | grep -q 'DELK.VZP-5'"

echo "$passed passed, $failures failed"
[[ $failures -eq 0 ]]
