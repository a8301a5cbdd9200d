#!/usr/bin/env bash
# Screenshots of every screen at 1024×768, 1280×1024 and 1920×1080, each under a private Xvfb
# with a one-layout keyboard (us) and a real keyboard:
#   tests/e2e/screenshots.sh build/app/DELKVisualMemory OUTDIR
# OUTDIR/WIDTHxHEIGHT/ gets the screens; OUTDIR/WIDTHxHEIGHT/captions.txt the window's caption
# as other clients read it (_NET_WM_NAME and WM_NAME) on each screen. A caption other than the program's own
# fails the run.
set -euo pipefail
program=${1:?usage: screenshots.sh PATH/TO/DELKVisualMemory OUTDIR}
out=${2:?usage: screenshots.sh PATH/TO/DELKVisualMemory OUTDIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
WORK=$(mktemp -d)
trap 'stop_all; rm -rf "$WORK"' EXIT
source "$here/xsession.sh"

# The whole screen: on a larger one the design sits in its middle.
shot() {
    import -window root "$1"
}

# The caption in both properties a window manager may show; they must agree.
caption() {
    local net wm
    net=$(xprop -id "$WINDOW" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
    wm=$(xprop -id "$WINDOW" WM_NAME | sed -n 's/^WM_NAME([A-Z_0-9]*) = "\(.*\)"$/\1/p')
    if [[ "$net" == "$wm" ]]; then echo "$net"; else echo "$net (WM_NAME: $wm)"; fi
}

expect_caption() {
    local want=$1 where=$2 got
    got=$(caption)
    echo "$where: $got" >>"$dir/captions.txt"
    [[ "$got" == "$want" ]] || { echo "$size, $where: caption '$got', not '$want'" >&2; exit 1; }
}

for size in 1024x768 1280x1024 1920x1080; do
    dir="$out/$size"
    mkdir -p "$dir"
    : >"$dir/captions.txt"
    XVFB_SCREEN="${size}x24" start_x
    setxkbmap -layout us
    rm -rf "$WORK/results" "$WORK/settings.ini"
    printf 'op\nsecret\nsecret\n' | "$program" --settings "$WORK/settings.ini" --set-operator \
        >/dev/null
    start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
    shot "$dir/1-entry-before-ok.png"
    expect_caption "DELK.VZP-5" "entry"
    xdotool key alt+space
    sleep 0.3
    shot "$dir/2-system-menu.png"
    xdotool key Down Down Return
    sleep 0.5
    shot "$dir/3-about.png"
    xdotool key Return
    sleep 0.3
    # Sign-in (the first, empty try has put the keyboard into the password field): the password
    # shows as stars.
    xdotool key shift+Tab
    xdotool type --delay 30 'op'
    xdotool key Tab
    xdotool type --delay 30 'secret'
    shot "$dir/4-sign-in.png"
    xdotool key Return
    sleep 0.3
    xdotool type --delay 30 'K-17'
    xdotool key Tab
    xdotool type --delay 30 'Иванов И.И.'
    shot "$dir/4-registration.png"
    echo "keyboard during registration: $(setxkbmap -query | sed -n 's/^layout: *//p')" \
        >>"$dir/captions.txt"
    xdotool key Return
    sleep 0.5
    xdotool type --delay 30 '1122'
    shot "$dir/5-practice.png"
    xdotool key F1
    sleep 0.4
    shot "$dir/6-caption.png"
    expect_caption "DELK.VZP-5" "task 1 caption"
    sleep 1.2
    shot "$dir/7-exposure.png"
    sleep 2
    # Keypad keys with NumLock off (xdotool turns it on around each one): two fields, not one.
    xdotool key KP_1 KP_4 KP_2 KP_5
    shot "$dir/8-answer.png"
    xdotool key Return
    sleep 0.3
    expect_caption "2" "task 2 caption"
    for _ in 1 2 3 4; do
        sleep 3.3
        xdotool key Return
    done
    sleep 0.3
    expect_caption "5" "task 5 caption"
    sleep 3.3
    xdotool key Return
    sleep 0.8
    shot "$dir/9-finished.png"
    # Ended from outside, the program puts the user's one-layout keyboard back.
    kill "$PROGRAM_PID"
    wait "$PROGRAM_PID" || true
    PROGRAM_PID=
    echo "keyboard after the program: $(setxkbmap -query | sed -n 's/^layout: *//p')" \
        >>"$dir/captions.txt"
    stop_all
    XVFB_PID=
done
# A keyboard with no room for one more group: the registration says how to type the name.
XVFB_SCREEN=1280x1024x24 start_x
setxkbmap -layout us,de,fr,it
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
open_about_and_confirm
xdotool key shift+Tab
xdotool type --delay 30 'op'
xdotool key Tab
xdotool type --delay 30 'secret'
xdotool key Return
sleep 0.3
shot "$out/registration-without-russian.png"
kill "$PROGRAM_PID"
wait "$PROGRAM_PID" || true
PROGRAM_PID=
stop_all
echo "screenshots in $out"
