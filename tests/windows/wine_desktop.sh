#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the wine tests: a private Xvfb, a fresh wine prefix in $WORK whose programs all run
# in one wine desktop the size of the screen (with its taskbar, as on Windows), and helpers.
# Usage: WORK=...; source wine_desktop.sh; start_wine_desktop; ...; stop_wine_desktop (ask and
# wait_for_window want $wintool)
windowsTests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$windowsTests/../e2e/xsession.sh"

start_wine_desktop() {
    start_x
    export HOME=$WORK/home # the prefix's Documents stay inside $WORK
    mkdir -p "$HOME/Documents" # wine links the prefix's Documents to it
    export WINEPREFIX=$WORK/prefix WINEDEBUG=-all
    # No Mono or Gecko installer dialogs while the prefix is created: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    WINE=$(command -v wine)
    wine wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1280x1024 /f >/dev/null 2>&1
    # wine hands the program no Unix variable named QT_*: it gets them from the prefix. With
    # Qt's GDI font engine, wine leaves line edits blank.
    wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d 'windows:fontengine=freetype' /f \
        >/dev/null 2>&1
    # Russian date and time formats, as on a Russian Windows, while wine itself stays in the
    # C locale (under a Russian one, wine drops the Cyrillic letters typed from the keyboard).
    local intl='HKCU\Control Panel\International'
    wine reg add "$intl" /v sShortDate /d dd.MM.yyyy /f >/dev/null 2>&1
    wine reg add "$intl" /v sTimeFormat /d HH:mm:ss /f >/dev/null 2>&1
    wine reg add "$intl" /v sShortTime /d HH:mm /f >/dev/null 2>&1
    wine reg add "$intl" /v sDecimal /d , /f >/dev/null 2>&1
    wineserver -w
}

stop_wine_desktop() {
    wineserver -k 2>/dev/null || true
    stop_all
}

# A Unix path as the Windows programs see it.
winpath() {
    wine winepath -w "$1" 2>/dev/null | tr -d '\r'
}


# What Windows says of the program from outside: the question to $wintool, its answer.
ask() { wine "$wintool" "$@" 2>/dev/null | tr -d '\r'; }

# Waits up to 20 s for a visible window whose title contains the text.
wait_for_window() {
    for _ in $(seq 100); do
        ask windows | cut -f1 | grep -qF "$1" && return 0
        sleep 0.2
    done
    return 1
}

# The native system menu (Alt+Space): ours are its last two items, after wine's own; «О программе»
# opens the About box, and its OK closes it.
open_about_from_system_menu() {
    xdotool key alt+space
    sleep 0.5
    xdotool key Up Up Return
    check "«О программе» from the system menu opens the About box" wait_for_window "About"
    xdotool key Return
    sleep 0.5
}

# Types TEXT from the Russian layout's own keys: wine does not see the keys xdotool remaps on the
# fly for letters the layout lacks.
type_cyrillic() {
    setxkbmap ru
    "$windowsTests/type_text.py" "$1"
    setxkbmap us
}
