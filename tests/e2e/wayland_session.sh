#!/usr/bin/env bash
# A GNOME-on-Wayland-like session: sway headless with XWayland, the program started with no
# QT_QPA_PLATFORM in a Wayland session's environment. It must take X11 (XWayland) and say so,
# tell the operator the panels stay, and type the name in Russian by the keys' places whatever
# the compositor does with the layout: Shift held for the capitals gives "Петров П.П.".
#   tests/e2e/wayland_session.sh build/app/DELKVisualMemory
# sway refuses root: run as root, the script makes a user of its own and runs itself as it.
set -euo pipefail
program=${1:?usage: wayland_session.sh PATH/TO/DELKVisualMemory}
program=$(readlink -f "$program")
self=$(readlink -f "${BASH_SOURCE[0]}")
TestUser=vzp-wayland-test

for tool in sway Xwayland xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/packages.txt)"
        exit 77
    fi
done

if [[ $(id -u) -eq 0 ]]; then
    if ! id "$TestUser" >/dev/null 2>&1; then
        useradd --system --no-create-home --shell /usr/sbin/nologin "$TestUser"
    fi
    if ! runuser -u "$TestUser" -- test -x "$program"; then
        echo "SKIP: $TestUser cannot run $program (a folder on the way is closed to others)"
        exit 77
    fi
    run_as_user=(runuser -u "$TestUser" -- env -i PATH="$PATH" LANG=C.UTF-8 "$self" "$program")
    # XWayland takes the first free display of 33, which parallel X servers may all hold: where
    # it can, the session gets displays of its own (a /tmp and abstract sockets no one else has).
    # A tree under /tmp would be hidden by the private /tmp: then the shared displays it is.
    if [[ $program != /tmp/* && $self != /tmp/* ]] && unshare --net --mount -- true 2>/dev/null; then
        exec unshare --net --mount -- bash -c \
            'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' private-displays "${run_as_user[@]}"
    fi
    exec "${run_as_user[@]}"
fi

WORK=$(mktemp -d)
SWAY_PID=
PROGRAM_PID=
cleanup() {
    if [[ -n "$PROGRAM_PID" ]]; then
        kill "$PROGRAM_PID" 2>/dev/null || true
        wait "$PROGRAM_PID" 2>/dev/null || true
    fi
    if [[ -n "$SWAY_PID" ]]; then
        kill "$SWAY_PID" 2>/dev/null || true
        wait "$SWAY_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK" || true
    PROGRAM_PID=
    SWAY_PID=
}
trap cleanup EXIT
source "$(dirname "$self")/xsession.sh"

export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$WORK/sway.conf" <<CONF
xwayland force
output HEADLESS-1 mode 1280x1024
exec env >$WORK/session.env
CONF
# In a process group of its own: sway ends its whole group as it goes.
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setsid sway -c "$WORK/sway.conf" >"$WORK/sway.log" 2>&1 &
SWAY_PID=$!
for _ in $(seq 100); do
    [[ -s "$WORK/session.env" ]] && grep -q '^DISPLAY=' "$WORK/session.env" && break
    if ! kill -0 "$SWAY_PID" 2>/dev/null; then
        echo "SKIP: sway headless did not start here:"
        tail -5 "$WORK/sway.log"
        exit 77
    fi
    sleep 0.1
done
if ! grep -q '^DISPLAY=' "$WORK/session.env" 2>/dev/null; then
    echo "SKIP: sway started no XWayland here:"
    tail -5 "$WORK/sway.log"
    exit 77
fi
DISPLAY=$(sed -n 's/^DISPLAY=//p' "$WORK/session.env")
WAYLAND_DISPLAY=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$WORK/session.env")
export DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE=wayland
unset QT_QPA_PLATFORM

"$program" --settings "$WORK/settings.ini" --results-dir "$WORK/results" >"$WORK/program.log" 2>&1 &
PROGRAM_PID=$!
WINDOW=$(timeout 20 xdotool search --sync --onlyvisible --name '^DELK\.VZP-5$' | head -n 1) || true
check "the window comes up under XWayland" test -n "$WINDOW"
check "the program took X11 and says why" \
    grep -q '^Window system: xcb (XWayland in a Wayland session)' "$WORK/program.log"
sleep 0.5
# In by the keys no desktop takes for itself.
xdotool key shift+F10
sleep 0.4
xdotool key Down Down Return
sleep 0.6
xdotool key Return # the About box's OK
sleep 0.6
check "the operator is told the panels stay" \
    test "$(xdotool search --onlyvisible --name '^DELK\.VZP-5$' | wc -l)" -ge 2
xdotool key Return
sleep 0.4
# The code in digits; the name on the keys where a Russian keyboard has its letters.
xdotool key 4 2 Tab
xdotool key shift+g t n h j d space shift+g slash shift+g slash
sleep 0.3
xdotool key Return
sleep 0.8
protocol=$(ls "$WORK"/results/*.txt 2>/dev/null | head -n 1) || true
check "the session started" test -n "$protocol"
if [[ -n "$protocol" ]]; then
    check "the name came out in Russian, capitals and all" \
        grep -q 'Имя: Петров П\.П\.' "$protocol"
fi
echo "$passed passed, $failures failed"
status=0
[[ $failures -eq 0 ]] || status=1
cleanup
trap - EXIT
exit "$status"
