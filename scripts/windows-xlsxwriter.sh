#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds libxlsxwriter for Windows (the Excel export) from Debian's own source package, the
# version of the host's libxlsxwriter-dev, cross-compiled with mingw-w64 against Debian's
# libz-mingw-w64-dev, into a cache beside the Windows Qt. Prints the cache folder (a prefix with
# bin/libxlsxwriter.dll, include/ and lib/pkgconfig/xlsxwriter.pc) on its last line. Builds only
# when that cache is missing; the key names the library's source version, zlib's, the compiler's
# and this script with its toolchain file. An interrupted build leaves no cache: it installs into a
# temporary folder that is renamed at the end.
#   VZP_QT_CACHE_ROOT  where caches live (default /var/cache/delk-vzp5)
#   VZP_QT_JOBS        parallel compile jobs (default: every core)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cacheRoot=${VZP_QT_CACHE_ROOT:-/var/cache/delk-vzp5}
jobs=${VZP_QT_JOBS:-$(nproc)}
cc=x86_64-w64-mingw32-gcc-posix

log() { echo "windows-xlsxwriter: $*" >&2; }

# The source package's version is the host library's, so both systems export with the same one.
srcVersion=$(dpkg-query -W -f='${source:Version}' libxlsxwriter-dev 2>/dev/null || true)
[[ -n "$srcVersion" ]] || { log "libxlsxwriter-dev is not installed"; exit 1; }
zlibVersion=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || true)
[[ -n "$zlibVersion" ]] || { log "libz-mingw-w64-dev is missing (scripts/setup.sh --cross)"; exit 1; }
command -v "$cc" >/dev/null || { log "$cc is missing (scripts/setup.sh --cross)"; exit 1; }
compilerVersion=$("$cc" -dumpfullversion)-$(dpkg-query -W -f='${Version}' \
    gcc-mingw-w64-x86-64-posix 2>/dev/null || echo unknown)
scriptHash=$(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-12)
key=$(echo "${srcVersion}_zlib${zlibVersion}_${compilerVersion}" | tr -c 'A-Za-z0-9.\n' '_')-$scriptHash
cache=$cacheRoot/xlsxwriter-mingw-$key
done_marker=lib/pkgconfig/xlsxwriter.pc

if [[ -f "$cache/$done_marker" ]]; then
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
work=$cacheRoot/work-xlsxwriter-$key
staging=$cacheRoot/.xlsxwriter-mingw-$key.partial
# One build at a time per key; a second caller waits and then finds the cache.
exec 9>"$cacheRoot/.lock-xlsxwriter-$key"
flock 9
if [[ -f "$cache/$done_marker" ]]; then
    log "reusing $cache"
    echo "$cache"
    exit 0
fi
start=$(date +%s)

# The deb-src entry mirrors the system's own binary sources (as scripts/windows-qt.sh adds it).
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        srcList=/etc/apt/sources.list.d/delk-vzp5-src.sources
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
    else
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
(cd "$work" && apt-get source -qq "libxlsxwriter=$srcVersion" >&2)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libxlsxwriter-*' | head -n1)
[[ -d "$src" ]] || { log "no source tree in $work"; exit 1; }

# Shared, as Debian builds it, but with the library's own minizip and MD5 (Debian links the
# system's; there are none for mingw) and its locale-independent number formatting (printf's
# would put the C runtime's decimal separator into the workbook's XML).
log "configuring libxlsxwriter $srcVersion in $work/build"
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$staging" \
    -DBUILD_SHARED_LIBS=ON \
    -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DUSE_DTOA_LIBRARY=ON \
    >"$work/configure.log" 2>&1 ||
    { log "configure failed, see $work/configure.log"; tail -n 30 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 ||
    { log "build failed, see $work/build.log"; grep -m5 -B2 -A10 'FAILED\|error:' "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 ||
    { log "install failed, see $work/install.log"; tail -n 20 "$work/install.log" >&2; exit 1; }

# The prefix in the .pc file is the staging folder's; relative to the file, it survives the rename.
# The DLL links zlib itself (zlib1.dll, Debian's libz-mingw-w64), so a program links only ours.
# The library's CMake file takes the ABI number ("4") for the version from its header.
version=$(sed -n 's/^#define LXW_VERSION "\(.*\)"/\1/p' "$src/include/xlsxwriter.h")
sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^Libs: .*|Libs: -L${libdir} -lxlsxwriter|' \
    -e "s|^Version: .*|Version: $version|" "$staging/$done_marker"
cp "$src/License.txt" "$staging/License.txt"
echo "$srcVersion zlib $zlibVersion $compilerVersion $scriptHash" >"$staging/delk-vzp5-key.txt"

mv -T "$staging" "$cache"
rm -rf "$work"
log "built $cache in $(( $(date +%s) - start )) s"
echo "$cache"
