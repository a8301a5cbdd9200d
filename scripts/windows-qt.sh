#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the small Qt for Windows the program needs from Debian's own qt6-base source package,
# cross-compiled with mingw-w64, into a cache outside the clone. Prints the cache folder (the Qt
# prefix) on its last line. Builds only when that cache is missing; the key names the Qt source
# version, the compiler version and this script with its toolchain file, so a change to any of
# them builds a new cache. An interrupted build leaves no cache: it installs into a temporary
# folder that is renamed at the end.
#   VZP_QT_CACHE_ROOT  where caches live (default /var/cache/delk-vzp5)
#   VZP_QT_JOBS        parallel compile jobs (default: every core)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cacheRoot=${VZP_QT_CACHE_ROOT:-/var/cache/delk-vzp5}
jobs=${VZP_QT_JOBS:-$(nproc)}
cxx=x86_64-w64-mingw32-g++-posix

log() { echo "windows-qt: $*" >&2; }

# The source package's version is the installed host Qt's: the cross build uses the host's tools.
qtVersion=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
[[ -n "$qtVersion" ]] || { log "qt6-base-dev is not installed"; exit 1; }
command -v "$cxx" >/dev/null || { log "$cxx is missing (scripts/setup.sh --cross)"; exit 1; }
compilerVersion=$("$cxx" -dumpfullversion)-$(dpkg-query -W -f='${Version}' \
    g++-mingw-w64-x86-64-posix 2>/dev/null || echo unknown)
scriptHash=$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-12)
key=$(echo "${qtVersion}_${compilerVersion}" | tr -c 'A-Za-z0-9.\n' '_')-$scriptHash
cache=$cacheRoot/qt6-mingw-$key

if [[ -f "$cache/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
    log "reusing $cache"
    echo "$cache"
    exit 0
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if ! mkdir -p "$cacheRoot" 2>/dev/null || [[ ! -w "$cacheRoot" ]]; then
    $sudo mkdir -p "$cacheRoot"
    $sudo chown "$(id -u):$(id -g)" "$cacheRoot"
fi
work=$cacheRoot/work-$key
staging=$cacheRoot/.qt6-mingw-$key.partial
# One build at a time per key; a second caller waits and then finds the cache.
exec 9>"$cacheRoot/.lock-$key"
flock 9
if [[ -f "$cache/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
    log "reusing $cache"
    echo "$cache"
    exit 0
fi
start=$(date +%s)

# The deb-src entry mirrors the system's own binary sources, so the source matches the host Qt.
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

rm -rf "$work" "$staging"
mkdir -p "$work"
(cd "$work" && apt-get source -qq "qt6-base=$qtVersion" >&2)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
[[ -d "$src" ]] || { log "no source tree in $work"; exit 1; }

off=(sql dbus concurrent xml printsupport opengl dynamicgl vulkan ssl openssl schannel gssapi
    libproxy brotli icu glib zstd pkg_config androiddeployqt
    # The +dfsg tarball has no wintab sources.
    tabletevent
    # direct2d itself must stay: qwindows.dll needs its DirectWrite font database.
    direct2d1_1)
features=()
for f in "${off[@]}"; do features+=("-DFEATURE_$f=OFF"); done
for lib in zlib png jpeg freetype harfbuzz pcre2 doubleconversion md4c sqlite; do
    features+=("-DFEATURE_system_$lib=OFF")
done

log "configuring Qt $qtVersion in $work/build"
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$staging" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
    -DFEATURE_network=ON -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON \
    "${features[@]}" >"$work/configure.log" 2>&1 ||
    { log "configure failed, see $work/configure.log"; tail -n 30 "$work/configure.log" >&2; exit 1; }

log "building with $jobs jobs"
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { log "build failed, see $work/build.log"; grep -m5 -B2 -A10 'FAILED\|error:' "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 ||
    { log "install failed, see $work/install.log"; tail -n 20 "$work/install.log" >&2; exit 1; }

echo "$qtVersion $compilerVersion $scriptHash" >"$staging/delk-vzp5-key.txt"

mv -T "$staging" "$cache"
rm -rf "$work"
log "built $cache in $(( $(date +%s) - start )) s"
echo "$cache"
