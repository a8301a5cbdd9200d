#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that cross-build a library for Windows into a cache ($cacheRoot): the
# cache folder and its lock, Debian's source packages, and a build's way from its key to its cache.

# Makes $cacheRoot ours and takes the lock NAME for the rest of the script (on descriptor 9):
# one build at a time per key, a second caller waits and then finds the cache.
take_cache_lock() {
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    if ! mkdir -p "$cacheRoot" 2>/dev/null || [[ ! -w "$cacheRoot" ]]; then
        $sudo mkdir -p "$cacheRoot"
        $sudo chown "$(id -u):$(id -g)" "$cacheRoot"
    fi
    exec 9>"$cacheRoot/.lock-$1"
    flock 9
}

# Unpacks the source package PACKAGE=VERSION into DIR. Where apt has no deb-src entry, one is
# added that mirrors the system's own binary sources, so the source matches what is installed.
fetch_debian_source() {
    local sudo="" srcList
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
            srcList=/etc/apt/sources.list.d/delk-vzp5-src.sources
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
        else # the one-line format of older installations
            srcList=/etc/apt/sources.list.d/delk-vzp5-src.list
            sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list
        fi >"$cacheRoot/deb-src.tmp"
        log "adding $srcList"
        $sudo install -m 644 "$cacheRoot/deb-src.tmp" "$srcList"
        rm -f "$cacheRoot/deb-src.tmp"
        $sudo apt-get update -qq
    fi
    (cd "$2" && apt-get source -qq "$1" >&2)
}

# What the library scripts share, for the caches they make. Each defines log() first; a build's
# key names its inputs and hashes its own script, not this one: what is here changes no output.
cacheRoot=${VZP_QT_CACHE_ROOT:-/var/cache/delk-vzp5}
jobs=${VZP_QT_JOBS:-$(nproc)}

# Prints the version of the cross compiler COMPILER and of its Debian package PACKAGE.
cross_compiler_version() {
    command -v "$1" >/dev/null || { log "$1 is missing (scripts/setup.sh --cross)"; exit 1; }
    echo "$("$1" -dumpfullversion)-$(dpkg-query -W -f='${Version}' "$2" 2>/dev/null || echo unknown)"
}

# Prints the short hash of FILE... (a build's script, its toolchain file).
files_hash() { cat "$@" | sha256sum | cut -c1-12; }

# Prints a build's key: the versions it names, made safe for a folder name, and HASH.
cache_key() { # VERSIONS HASH
    echo "$(echo "$1" | tr -c 'A-Za-z0-9.\n' '_')-$2"
}

# Where the cache of LIBRARY under KEY is whole (MARKER in it), prints it and ends the script.
# Else takes the key's lock and looks again (another build may just have made it), then unpacks
# the source package SOURCE into $work, its tree (named like PATTERN) in $src, for a build that
# installs into $staging.
cache_or_source() { # LIBRARY KEY MARKER SOURCE PATTERN
    cache=$cacheRoot/$1-mingw-$2
    done_marker=$3
    local pass
    for pass in before-lock locked; do
        if [[ -f "$cache/$done_marker" ]]; then
            log "reusing $cache"
            echo "$cache"
            exit 0
        fi
        [[ $pass == locked ]] || take_cache_lock "$1-$2"
    done
    work=$cacheRoot/work-$1-$2
    staging=$cacheRoot/.$1-mingw-$2.partial
    start=$(date +%s)
    rm -rf "$work" "$staging"
    mkdir -p "$work"
    fetch_debian_source "$4" "$work"
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$5" | head -n1)
    [[ -d "$src" ]] || { log "no source tree in $work"; exit 1; }
}

# Runs a step of the build with its output in $work/STEP.log; where it fails, says so with the
# log's errors (build) or its end (configure, install) and ends the script.
build_step() { # STEP COMMAND...
    local step=$1 stepLog=$work/$1.log
    shift
    "$@" >"$stepLog" 2>&1 && return 0
    log "$step failed, see $stepLog"
    if [[ $step == build ]]; then
        grep -m5 -B2 -A10 'FAILED\|Error\|error:' "$stepLog" >&2 || true
    else
        tail -n 30 "$stepLog" >&2
    fi
    exit 1
}

# Writes what the build was made from (KEY_TEXT) into it, moves it into place whole and prints
# it: an interrupted build leaves no cache.
publish_cache() { # KEY_TEXT
    echo "$1" >"$staging/delk-vzp5-key.txt"
    mv -T "$staging" "$cache"
    rm -rf "$work"
    log "built $cache in $(($(date +%s) - start)) s"
    echo "$cache"
}
