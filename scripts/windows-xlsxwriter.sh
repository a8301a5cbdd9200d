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
# shellcheck source=windows-cache.sh
source "$here/windows-cache.sh"
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cc=x86_64-w64-mingw32-gcc-posix

log() { echo "windows-xlsxwriter: $*" >&2; }

# The source package's version is the host library's, so both systems export with the same one.
srcVersion=$(dpkg-query -W -f='${source:Version}' libxlsxwriter-dev 2>/dev/null || true)
[[ -n "$srcVersion" ]] || { log "libxlsxwriter-dev is not installed"; exit 1; }
zlibVersion=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || true)
[[ -n "$zlibVersion" ]] || { log "libz-mingw-w64-dev is missing (scripts/setup.sh --cross)"; exit 1; }
compilerVersion=$(cross_compiler_version "$cc" gcc-mingw-w64-x86-64-posix)
scriptHash=$(files_hash "${BASH_SOURCE[0]}" "$toolchain")
key=$(cache_key "${srcVersion}_zlib${zlibVersion}_${compilerVersion}" "$scriptHash")
cache_or_source xlsxwriter "$key" lib/pkgconfig/xlsxwriter.pc "libxlsxwriter=$srcVersion" \
    'libxlsxwriter-*'

# Shared, as Debian builds it, but with the library's own minizip and MD5 (Debian links the
# system's; there are none for mingw) and its locale-independent number formatting (printf's
# would put the C runtime's decimal separator into the workbook's XML).
log "configuring libxlsxwriter $srcVersion in $work/build"
build_step configure cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$staging" \
    -DBUILD_SHARED_LIBS=ON \
    -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DUSE_DTOA_LIBRARY=ON
build_step build cmake --build "$work/build" -j "$jobs"
build_step install cmake --install "$work/build"

# The prefix in the .pc file is the staging folder's; relative to the file, it survives the rename.
# The DLL links zlib itself (zlib1.dll, Debian's libz-mingw-w64), so a program links only ours.
# The library's CMake file takes the ABI number ("4") for the version from its header.
version=$(sed -n 's/^#define LXW_VERSION "\(.*\)"/\1/p' "$src/include/xlsxwriter.h")
sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^Libs: .*|Libs: -L${libdir} -lxlsxwriter|' \
    -e "s|^Version: .*|Version: $version|" "$staging/$done_marker"
cp "$src/License.txt" "$staging/License.txt"
publish_cache "$srcVersion zlib $zlibVersion $compilerVersion $scriptHash"
