#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that cross-build a library for Windows into a cache ($cacheRoot): the
# cache folder and its lock, and Debian's source packages.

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
