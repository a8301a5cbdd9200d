#!/usr/bin/env bash
# A whole session on a real Xorg with the dummy driver, whose output mode says RATE Hz while
# its Present clock ticks at its own pace. Every caption must last 1000 ms and every exposure
# 2000 ms within a refresh of that clock, in the raw data and as an XDamage observer saw the
# screen (how many within half a refresh is printed); the log must name the clock measured and
# what was done with it.
# Usage: xorg_dummy_session.sh PROGRAM DAMAGE_LOG RATE(60|75) PRESENTER(auto|present)
# Exit 77 (skipped) with the reason when the server cannot start here.
set -euo pipefail
program=${1:?usage: xorg_dummy_session.sh PROGRAM DAMAGE_LOG RATE PRESENTER}
damage_log=${2:?}
rate=${3:?}
presenter=${4:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
source "$here/observed_session.sh"

command -v Xorg >/dev/null || skip "no Xorg here (xserver-xorg-core)"
[[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]] || skip "no dummy driver (xserver-xorg-video-dummy)"

# 1280x1024 at 60 and at 75 Hz (VESA timings); the first in Modes is the one the server starts in.
if [[ $rate == 75 ]]; then modes='"1280x1024_75" "1280x1024_60"'; else modes='"1280x1024_60" "1280x1024_75"'; fi
mkdir -p "$WORK/conf.d"
cat >"$WORK/xorg.conf" <<CONF
Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 65536
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 1000.0
    Modeline "1280x1024_75" 135.00 1280 1296 1440 1688 1024 1025 1028 1066 +hsync +vsync
    Modeline "1280x1024_60" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes $modes
    EndSubSection
EndSection
CONF
# -displayfd: the server takes a free display itself.
Xorg -config "$WORK/xorg.conf" -configdir "$WORK/conf.d" -noreset -nolisten tcp \
    -logfile "$WORK/Xorg.log" -displayfd 3 3>"$WORK/display" >"$WORK/xorg.out" 2>&1 &
SERVER_PID=$!
if ! wait_for_display "$WORK/display"; then
    tail -n 5 "$WORK/xorg.out" >&2 || true
    skip "Xorg with the dummy driver did not start here"
fi
export DISPLAY=":$(head -n 1 "$WORK/display")"
unset XAUTHORITY WAYLAND_DISPLAY
echo "Xorg dummy on $DISPLAY, mode $rate Hz, presenter $presenter"

start_observer "$damage_log" "$WORK/damage.txt"

if [[ $presenter == present ]]; then export VZP_PRESENTER=present; else unset VZP_PRESENTER; fi
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
run_untouched_session XORG-1

raw=$(ls "$WORK/results/"*XORG-1.csv)
if [[ $rate == 75 ]]; then
    check "the log says RandR's 75 Hz is not the clock's" \
        grep -qE 'RandR gives the output 75\.[0-9]+ Hz, but the Present clock ticks at' "$WORK/program.log"
fi
# Asked to count on the Present clock, the program never copies.
mayCopy=true
[[ $presenter == auto ]] || mayCopy=false
check_timed_phases "$raw" "$WORK/damage.txt" "$mayCopy"
checks_summary
