#!/usr/bin/env bash
# A whole session under XWayland on sway's headless output at RATE Hz, run as a user made for
# the test (sway refuses root). Every caption must last 1000 ms and every exposure 2000 ms
# within a refresh of the Present clock, in the raw data and as an XDamage observer saw the
# window (how many within half a refresh is printed); the log must name the clock measured and
# what was done with it.
# Usage: sway_session.sh PROGRAM DAMAGE_LOG RATE
# Exit 77 (skipped) with the reason when sway cannot start here.
set -euo pipefail
program=${1:?usage: sway_session.sh PROGRAM DAMAGE_LOG RATE}
damage_log=${2:?}
rate=${3:?}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
user=vzp-display-test
WORK=$(mktemp -d)
source "$here/observed_session.sh"

command -v sway >/dev/null || skip "no sway here"
command -v Xwayland >/dev/null || skip "no Xwayland here"
command -v setpriv >/dev/null || skip "no setpriv to run sway as an ordinary user"
if [[ $(id -u) -eq 0 ]]; then
    id "$user" >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin "$user" ||
        skip "cannot make the user $user for sway"
    as_user() {
        exec setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
            env -i HOME="$WORK" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$WORK/run" \
            LC_ALL="${LC_ALL:-C.UTF-8}" LANG="${LANG:-C.UTF-8}" QT_QPA_PLATFORM=xcb \
            ${DISPLAY:+DISPLAY="$DISPLAY"} "$@"
    }
    owner=$user
else
    as_user() { exec env XDG_RUNTIME_DIR="$WORK/run" QT_QPA_PLATFORM=xcb "$@"; }
    owner=$(id -un)
fi
# as_user replaces the shell it runs in: called in ( ) or with &, so each pid is the program's.

# The whole run is the user's: its programs reach only what it owns, so everything lives here.
chmod 755 "$WORK"
mkdir -m 700 "$WORK/run" "$WORK/results"
chown "$owner" "$WORK/run" "$WORK/results"
cat >"$WORK/config" <<CONF
output HEADLESS-1 mode 1280x1024@${rate}Hz
xwayland enable
exec sh -c 'echo "\$DISPLAY" > $WORK/run/display'
CONF
as_user env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$WORK/config" >"$WORK/sway.log" 2>&1 &
SERVER_PID=$!
if ! wait_for_display "$WORK/run/display"; then
    tail -n 5 "$WORK/sway.log" >&2 || true
    if grep -q 'No display available' "$WORK/sway.log"; then
        skip "sway found no free X display number for XWayland (wlroots tries :0 to :32)"
    fi
    skip "sway did not start headless here"
fi
export DISPLAY=$(head -n 1 "$WORK/run/display")
echo "sway headless at $rate Hz, XWayland on $DISPLAY"
# Only the user may connect to its XWayland: every X client runs as the user.
xdotool() { (as_user /usr/bin/xdotool "$@"); }
start_program() {
    as_user "$@" >"$WORK/program.log" 2>&1 &
    PROGRAM_PID=$!
    WINDOW=$( (as_user timeout 20 /usr/bin/xdotool search --sync --onlyvisible --name '^DELK\.VZP-5$') | head -n 1)
    [[ -n "$WINDOW" ]] || { echo "the window did not appear" >&2; cat "$WORK/program.log" >&2; return 1; }
    sleep 0.5
}

start_program "$program" --settings "$WORK/run/settings.ini" --results-dir "$WORK/results"
# XWayland is rootless: the window's drawing never reaches the root, so the window is watched.
start_observer as_user "$damage_log" "$WORK/run/damage.txt" "$WINDOW"
run_untouched_session SWAY-1

raw=$(ls "$WORK/results/"*SWAY-1.csv)
check_timed_phases "$raw" "$WORK/run/damage.txt" true
checks_summary
