#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian source package: dpkg-buildpackage builds it from two clean clones of the last
# commit, in two places, and the two .deb files must be byte for byte the same; lintian must
# pass the package and its source; the package's dependencies must be installable; and the
# autopkgtest (debian/tests) must pass on the unpacked program.
# Usage: debian_package.sh SOURCE_DIR WORK_DIR
# Exits 77 (skipped) where there is no git checkout or no dpkg-buildpackage.
set -uo pipefail
source=$1
work=$2
skip() { echo "SKIP $1"; exit 77; }
command -v dpkg-buildpackage >/dev/null || skip "no dpkg-buildpackage (dpkg-dev)"
command -v dh >/dev/null || skip "no debhelper (scripts/setup.sh installs it)"
git -C "$source" rev-parse HEAD >/dev/null 2>&1 || skip "$source is not a git checkout"
[[ -z "$(git -C "$source" status --porcelain -- debian packaging app ui engine CMakeLists.txt)" ]] ||
    echo "NOTE uncommitted changes are not in the package: it is built from the last commit"

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

rm -rf "$work"
mkdir -p "$work"
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
jobs=$(($(nproc) / 2))
((jobs > 6)) && jobs=6
((jobs < 1)) && jobs=1
build() { # folder, then dpkg-buildpackage's options
    local where=$1
    shift
    git clone -q "$source" "$where/delk-vzp5" &&
        (cd "$where/delk-vzp5" && dpkg-buildpackage -us -uc "$@" -j"$jobs") >"$where/build.log" 2>&1
}
# One with its source package, for lintian; the other binary only, in a longer path.
mkdir -p "$work/a" "$work/b/another/place"
build "$work/a" &
first=$!
build "$work/b/another/place" -b &
second=$!
wait $first
a=$?
wait $second
b=$?
for result in "a:$a" "b/another/place:$b"; do
    if [[ ${result#*:} != 0 ]]; then
        echo "FAIL dpkg-buildpackage in ${result%%:*}:"
        tail -n 30 "$work/${result%%:*}/build.log"
        failed=$((failed + 1))
        finish
    fi
done
deb_a=$(ls "$work"/a/delk-vzp5_*_*.deb)
deb_b=$(ls "$work"/b/another/place/delk-vzp5_*_*.deb)

check "two builds are byte for byte the same" cmp "$deb_a" "$deb_b"

fields_are_real() {
    local maintainer homepage
    maintainer=$(dpkg-deb -f "$deb_a" Maintainer)
    homepage=$(dpkg-deb -f "$deb_a" Homepage)
    [[ "$maintainer" == *@* && "$maintainer" != *.invalid* ]] || { echo "Maintainer: $maintainer"; return 1; }
    [[ "$homepage" == https://* ]] || { echo "Homepage: $homepage"; return 1; }
}
check "a real maintainer and homepage" fields_are_real

contents_are_debians() {
    local listing
    listing=$(dpkg-deb -c "$deb_a") || return 1
    for path in ./usr/bin/DELKVisualMemory ./usr/share/doc/delk-vzp5/copyright \
        ./usr/share/doc/delk-vzp5/changelog.gz ./usr/share/applications/delk-vzp5.desktop \
        ./usr/share/metainfo/io.github.delk.vzp5.metainfo.xml; do
        grep -q " $path\$" <<<"$listing" || { echo "no $path"; return 1; }
    done
    # dh's copyright and changelog, not a second copy from the CMake install.
    [[ $(grep -c "/doc/delk-vzp5/changelog" <<<"$listing") == 1 ]] || { echo "$listing"; return 1; }
}
check "the files where Debian has them" contents_are_debians

lintian_passes() {
    command -v lintian >/dev/null || { echo "no lintian"; return 1; }
    local out
    out=$(lintian --pedantic --tag-display-limit 0 "$work"/a/delk-vzp5_*.changes 2>&1 |
        grep -v "running with root privileges")
    # Errors and warnings fail; pedantic and informational tags are shown.
    [[ -n "$out" ]] && echo "$out"
    ! grep -qE '^[EW]: ' <<<"$out"
}
check "lintian passes the package and its source" lintian_passes

installable() {
    # As a simulation: the test changes nothing on the machine.
    apt-get install --simulate --no-install-recommends "$deb_a" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; return 1; }
    grep -q "^Inst delk-vzp5 " "$work/apt.log" || { cat "$work/apt.log"; return 1; }
}
check "the package installs (simulated by apt)" installable

autopkgtest_passes() {
    local root="$work/installed"
    dpkg-deb -x "$deb_a" "$root" || return 1
    (cd "$work/a/delk-vzp5" && DELK_VZP5_PROGRAM="$root/usr/bin/DELKVisualMemory" \
        debian/tests/installed-program)
}
check "the autopkgtest passes on the unpacked program" autopkgtest_passes
finish
