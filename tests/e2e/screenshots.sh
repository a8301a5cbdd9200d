#!/usr/bin/env bash
# Screenshots of every screen, under a private Xvfb, with a real keyboard:
#   tests/e2e/screenshots.sh build/app/DELKVisualMemory OUTDIR
set -euo pipefail
program=${1:?usage: screenshots.sh PATH/TO/DELKVisualMemory OUTDIR}
out=${2:?usage: screenshots.sh PATH/TO/DELKVisualMemory OUTDIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$out"
WORK=$(mktemp -d)
trap 'stop_all; rm -rf "$WORK"' EXIT
source "$here/xsession.sh"

start_x
start_program "$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results"
shot "$out/1-entry-before-ok.png"
xdotool key alt+space
sleep 0.3
shot "$out/2-system-menu.png"
xdotool key Down Down Return
sleep 0.5
import -window root "$out/3-about.png"
xdotool key Return
sleep 0.3
shot "$out/4-registration.png"
xdotool type --delay 30 'K-17'
xdotool key Tab
xdotool type --delay 30 'Ivanov I.I.'
xdotool key Return
sleep 0.5
xdotool type --delay 30 '1122'
shot "$out/5-practice.png"
xdotool key F1
sleep 0.4
shot "$out/6-caption.png"
sleep 1.2
shot "$out/7-exposure.png"
sleep 2
xdotool type --delay 30 '1425'
shot "$out/8-answer.png"
for _ in 1 2 3 4 5; do
    xdotool key Return
    sleep 3.3
done
xdotool key Return
sleep 0.8
shot "$out/9-finished.png"
echo "screenshots in $out"
