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
# shellcheck source=windows-cache.sh
source "$here/windows-cache.sh"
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

work=$cacheRoot/work-$key
staging=$cacheRoot/.qt6-mingw-$key.partial
take_cache_lock "$key"
if [[ -f "$cache/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
    log "reusing $cache"
    echo "$cache"
    exit 0
fi
start=$(date +%s)

rm -rf "$work" "$staging"
mkdir -p "$work"
fetch_debian_source "qt6-base=$qtVersion" "$work"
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
