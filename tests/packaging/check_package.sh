#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs a built tree into a scratch root as a package would (prefix /usr), checks that every
# file lands where the desktop looks for it and validates, then builds the .deb with cpack and
# checks its contents and dependencies. Usage: check_package.sh BUILD_DIR WORK_DIR VERSION
set -uo pipefail
build=$1
work=$2
version=$3

passed=0
failed=0
check() { # name, then a command that must succeed
    local name=$1
    shift
    local output
    if output=$("$@" 2>&1); then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        [[ -n "$output" ]] && sed 's/^/    /' <<<"$output"
        failed=$((failed + 1))
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [[ $failed -eq 0 ]]
    exit
}

rm -rf "$work"
mkdir -p "$work"
root="$work/root"
if ! DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    echo "FAIL install: cmake --install did not succeed"
    cat "$work/install.log"
    failed=1
    finish
fi

sizes=(16 32 48 64 128 256)
expected=(
    usr/bin/DELKVisualMemory
    usr/share/applications/delk-vzp5.desktop
    usr/share/metainfo/io.github.delk.vzp5.metainfo.xml
    usr/share/man/man1/DELKVisualMemory.1.gz
    usr/share/doc/delk-vzp5/copyright
)
for size in "${sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/delk-vzp5.png")
done

files_land() {
    local missing=0
    for path in "${expected[@]}"; do
        [[ -f "$root/$path" ]] || { echo "missing /$path"; missing=1; }
    done
    [[ -x "$root/usr/bin/DELKVisualMemory" ]] || { echo "/usr/bin/DELKVisualMemory is not executable"; missing=1; }
    return "$missing"
}

nothing_else_lands() {
    local extra
    extra=$(cd "$root" && find . -type f | sed 's|^\./||' | sort |
        comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
    [[ -z "$extra" ]] || { echo "unexpected files:"; echo "$extra"; return 1; }
}

# Each icon must really be the size its folder names, or the desktop scales the wrong one.
icons_have_their_folders_size() {
    local bad=0
    for size in "${sizes[@]}"; do
        local png="$root/usr/share/icons/hicolor/${size}x${size}/apps/delk-vzp5.png"
        local actual
        actual=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png") || { bad=1; continue; }
        [[ "$actual" == "${size}x${size}" ]] || { echo "${size}x${size}/apps/delk-vzp5.png is $actual"; bad=1; }
    done
    return "$bad"
}

desktop_entry_validates() {
    local out
    out=$(desktop-file-validate "$root/usr/share/applications/delk-vzp5.desktop" 2>&1) || { echo "$out"; return 1; }
    # Hints are advice; warnings and errors are not.
    ! grep -E ': (warning|error):' <<<"$out"
}

desktop_entry_starts_the_installed_program() {
    local entry="$root/usr/share/applications/delk-vzp5.desktop"
    local exec icon
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [[ -x "$root/usr/bin/$exec" ]] || { echo "Exec=$exec is not in /usr/bin"; return 1; }
    [[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ]] || { echo "Icon=$icon is not installed"; return 1; }
    grep -qx 'Name\[ru\]=.*' "$entry" || { echo "no Russian name"; return 1; }
    local unresolved
    unresolved=$(ldd "$root/usr/bin/$exec" | grep 'not found')
    [[ -z "$unresolved" ]] || { echo "$unresolved"; return 1; }
    local said
    said=$("$root/usr/bin/$exec" --version) || { echo "the installed program failed to start"; return 1; }
    [[ "$said" == "DELK.VZP-5 $version" ]] || { echo "--version said: $said"; return 1; }
}

metainfo_validates_and_names_this_release() {
    local file="$root/usr/share/metainfo/io.github.delk.vzp5.metainfo.xml"
    appstreamcli validate --no-net "$file" || return 1
    python3 - "$file" "$version" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
release = root.find("releases/release")
if release is None or release.get("version") != sys.argv[2]:
    sys.exit("newest release is %s, the project is %s" % (None if release is None else release.get("version"), sys.argv[2]))
if root.findtext("launchable") != "delk-vzp5.desktop":
    sys.exit("launchable is not delk-vzp5.desktop")
PY
}

man_page_renders_with_every_option() {
    local page="$root/usr/share/man/man1/DELKVisualMemory.1.gz"
    local text
    text=$(zcat "$page") || return 1
    for option in --help --version --settings --set-operator --clear-operator --results-dir --reprint; do
        grep -qF -- "${option//-/\\-}" <<<"$text" || { echo "no $option"; return 1; }
    done
    grep -q "^\.TH .*$version" <<<"$text" || { echo "the page's version is not $version"; return 1; }
    if command -v man >/dev/null; then
        local warnings
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [[ -z "$warnings" ]] || { echo "$warnings"; return 1; }
    fi
}

check files_land_in_the_desktop_places files_land
check nothing_else_is_installed nothing_else_lands
check icons_have_their_folders_size icons_have_their_folders_size
check desktop_entry_validates desktop_entry_validates
check desktop_entry_starts_the_installed_program desktop_entry_starts_the_installed_program
check metainfo_validates_and_names_this_release metainfo_validates_and_names_this_release
check man_page_renders_with_every_option man_page_renders_with_every_option

# The package, built from the same tree.
if ! (cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1; then
    echo "FAIL deb_is_built: cpack failed"
    sed 's/^/    /' "$work/cpack.log"
    failed=$((failed + 1))
    finish
fi
debs=("$work"/deb/delk-vzp5_*.deb)
deb=""
[[ -f "${debs[0]}" ]] && deb=${debs[0]}

deb_holds_the_installed_files() {
    [[ -n "$deb" ]] || { echo "no delk-vzp5_*.deb in $work/deb"; return 1; }
    local listing
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
    for path in "${expected[@]}"; do
        grep -qx "$path" <<<"$listing" || { echo "not in the package: /$path"; return 1; }
    done
}

deb_control_fields() {
    [[ -n "$deb" ]] || return 1
    local field value want
    for field in Package:delk-vzp5 "Version:$version" Section:science "Architecture:$(dpkg --print-architecture)"; do
        want=${field#*:}
        value=$(dpkg-deb -f "$deb" "${field%%:*}")
        [[ "$value" == "$want" ]] || { echo "${field%%:*} is '$value', not '$want'"; return 1; }
    done
}

# Run-time packages only: the linked libraries found by dpkg-shlibdeps plus the fonts.
deb_depends_on_what_the_program_runs_with() {
    [[ -n "$deb" ]] || return 1
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    local names
    names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/ //g' | sort -u)
    for package in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6multimedia6 fonts-liberation2; do
        grep -qx "$package" <<<"$names" || { echo "missing $package"; return 1; }
    done
    ! grep -E -- '-dev$' <<<"$names"
}

# Every dependency must name a real package at a version apt can satisfy. Without recommends,
# this machine's installed packages are enough to answer, so no package lists are needed.
deb_installs_with_apt() {
    [[ -n "$deb" ]] || return 1
    command -v apt-get >/dev/null || { echo "no apt-get"; return 1; }
    apt-get install --simulate --no-install-recommends "$deb"
}

check deb_holds_the_installed_files deb_holds_the_installed_files
check deb_control_fields deb_control_fields
check deb_depends_on_what_the_program_runs_with deb_depends_on_what_the_program_runs_with
check deb_installs_with_apt deb_installs_with_apt
finish
