#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the benchmark's optional peer: Psychtoolbox-3 under Octave (Debian's
# octave-psychtoolbox-3) and Mesa's software GL for it. Only the benchmark needs these; the
# build and the tests do not. Run as root (or through sudo).
set -eu
packages="octave octave-psychtoolbox-3 libgl1-mesa-dri"
missing=
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $p"
done
if [ -z "$missing" ]; then
    echo "setup_ptb.sh: already installed:$packages"
    exit 0
fi
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
