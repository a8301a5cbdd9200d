#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs a built tree into a scratch root as a package would (prefix /usr), checks that every
# file lands where the desktop looks for it and validates, then builds the .deb with cpack and
# checks its contents and dependencies and has lintian check it. Usage: check_package.sh BUILD_DIR WORK_DIR VERSION
set -uo pipefail
build=$1
work=$2
version=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

source "$here/checks.sh"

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
    usr/share/man/ru/man1/DELKVisualMemory.1.gz
    usr/share/doc/delk-vzp5/copyright
    usr/share/delk-vzp5/delk-vzp5.sql
    usr/share/doc/delk-vzp5/changelog.gz
    usr/share/doc/delk-vzp5/codebook.md.gz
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

# Both languages: every option, this version, and a FILES section naming the settings file,
# its keys, the results folder and every file written there.
man_page_renders_with_every_option() {
    local page
    for page in "$root/usr/share/man/man1/DELKVisualMemory.1.gz" \
        "$root/usr/share/man/ru/man1/DELKVisualMemory.1.gz"; do
        local text
        text=$(zcat "$page") || return 1
        for word in --help --version --settings --set-operator --clear-operator --results-dir \
            --reprint --export-xlsx --export-deidentified DELK.VZP-5.ini OperatorUser \
            OperatorPassword ResultsFolder StoreNames ResultsFolderShared \
            Documents/DELK.VZP-5 .txt .csv results.csv results-2.csv datapackage.json tasks_done \
            program_version computer; do
            grep -qF -- "${word//-/\\-}" <<<"$text" || { echo "$page: no $word"; return 1; }
        done
        grep -qE '^\.SH (FILES|ФАЙЛЫ)$' <<<"$text" || { echo "$page: no FILES section"; return 1; }
        grep -q "^\.TH .*$version" <<<"$text" || { echo "$page: the version is not $version"; return 1; }
        if command -v man >/dev/null; then
            local warnings
            warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
            [[ -z "$warnings" ]] || { echo "$warnings"; return 1; }
        fi
    done
}

changelog_names_this_version() {
    local top
    top=$(zcat "$root/usr/share/doc/delk-vzp5/changelog.gz" | head -n 1) || return 1
    [[ "$top" == "delk-vzp5 ($version) "* ]] || { echo "the changelog starts: $top"; return 1; }
}

# The desktop matches a running window to its entry by the window's class, which Qt takes from
# the application name; the installed program is started on a private X server and asked.
desktop_entry_names_the_window_class() {
    local entry="$root/usr/share/applications/delk-vzp5.desktop"
    local want
    want=$(sed -n 's/^StartupWMClass=//p' "$entry")
    [[ -n "$want" ]] || { echo "no StartupWMClass"; return 1; }
    local actual
    actual=$("$here/../app/with-xvfb.sh" "$here/window_class.sh" "$root/usr/bin/DELKVisualMemory" \
        "$work/xrun") || { echo "$actual"; return 1; }
    [[ "$actual" == "$want" ]] || { echo "the window's class is '$actual', the entry says '$want'"; return 1; }
}

check files_land_in_the_desktop_places files_land
check nothing_else_is_installed nothing_else_lands
check icons_have_their_folders_size icons_have_their_folders_size
check desktop_entry_validates desktop_entry_validates
check desktop_entry_starts_the_installed_program desktop_entry_starts_the_installed_program
check metainfo_validates_and_names_this_release metainfo_validates_and_names_this_release
check man_page_renders_with_every_option man_page_renders_with_every_option
check changelog_names_this_version changelog_names_this_version
check desktop_entry_names_the_window_class desktop_entry_names_the_window_class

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
    for package in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6multimedia6 libqt6dbus6 fonts-liberation2; do
        grep -qx "$package" <<<"$names" || { echo "missing $package"; return 1; }
    done
    local twice
    twice=$(tr ',' '\n' <<<"$depends" | sed 's/(.*//; s/ //g' | sort | uniq -d)
    [[ -z "$twice" ]] || { echo "named more than once: $twice"; return 1; }
    ! grep -E -- '-dev$' <<<"$names"
}

# Debian's own checks: no error, no warning, and none of the hardening hints about relro,
# bind-now or PIE (only informational in lintian, but the build is meant to have them). Lintian's
# fortify hint stays: it fires whenever the compiler could prove every fortifiable call safe and
# so called none of the checking variants, which is the case here; the flag itself is checked in
# the compile commands below.
lintian_is_clean() {
    [[ -n "$deb" ]] || return 1
    command -v lintian >/dev/null || { echo "no lintian (scripts/setup.sh installs it)"; return 1; }
    local out
    out=$(lintian --pedantic --display-info --display-experimental --tag-display-limit 0 "$deb" 2>&1 |
        grep -v '^running with root privileges')
    echo "$out"
    ! grep -E '^[EW]: |hardening-no-(relro|bindnow|pie)' <<<"$out"
}

# Every file of the program compiled with the flags dpkg-buildflags gives.
program_is_compiled_hardened() {
    python3 - "$build/compile_commands.json" <<'PY'
import json, shlex, sys
want = {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Werror=format-security"}
commands = json.load(open(sys.argv[1]))
ours = [c for c in commands if "/tests/" not in c["file"] and "/bench/" not in c["file"]]
if not ours:
    sys.exit("no compile commands")
for c in ours:
    missing = want - set(shlex.split(c["command"]))
    if missing:
        sys.exit("%s is compiled without %s" % (c["file"], " ".join(sorted(missing))))
PY
    local flags
    flags=$(readelf -d "$root/usr/bin/DELKVisualMemory") || return 1
    grep -q 'BIND_NOW' <<<"$flags" || { echo "not linked with -z now"; return 1; }
    readelf -l "$root/usr/bin/DELKVisualMemory" | grep -q GNU_RELRO || { echo "not linked with -z relro"; return 1; }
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
check lintian_is_clean lintian_is_clean
check program_is_compiled_hardened program_is_compiled_hardened
finish
