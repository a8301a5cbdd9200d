#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The timing benchmark's optional peer: Psychtoolbox-3 under Octave shows the same timed screens
# on the benchmark's X server, watched by the same XDamage observer, and its rows are printed
# after the program's table. Skipped, with a message, where it is not installed
# (bench/peer/setup_ptb.sh installs it).
#   DISPLAY=... bench/peer/run_peer.sh BUILD_DIR [PIN...]
# PIN: the command that pins the peer as the program was (taskset -c 0,1 under load).
# VZP_PEER_TASKS: how many tasks (default 50, the program's 10 sessions).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
shift
watch=$build/bench/peer/vzp_peer_watch
if ! command -v octave >/dev/null 2>&1 ||
    ! octave --no-gui --no-window-system -q --eval "exit(exist('Screen') == 0)" \
        >/dev/null 2>&1; then
    echo "peer: Psychtoolbox-3 not installed, skipped (bench/peer/setup_ptb.sh installs it)" >&2
    exit 0
fi
if [ ! -x "$watch" ]; then
    echo "peer: $watch is not built, skipped" >&2
    exit 0
fi
tasks=${VZP_PEER_TASKS:-50}
echo "peer: Psychtoolbox-3, $tasks tasks" >&2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
# Software GL: Xvfb has no other. A home of its own: Psychtoolbox keeps its settings there. Its
# warnings about the missing refresh are expected here; they are shown only if it fails.
echo
if ! LIBGL_ALWAYS_SOFTWARE=1 HOME="$home" "$watch" "Psychtoolbox-3" -- "$@" \
    octave --no-gui --no-window-system -q --eval "addpath('$here'); ptb_screens($tasks)" \
    2>"$home/peer.log"; then
    cat "$home/peer.log" >&2
    exit 1
fi
