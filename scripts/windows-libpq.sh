#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds libpq for Windows (sessions sent to PostgreSQL) from Debian's own source package, the
# version of the host's libpq-dev, cross-compiled with mingw-w64, into a cache beside the Windows
# Qt. Prints the cache folder (a prefix with bin/libpq.dll, include/ and lib/pkgconfig/libpq.pc)
# on its last line. Builds only when that cache is missing; the key names the source version,
# the compiler's and this script. Built without OpenSSL (Debian has none for mingw): the Windows
# program connects without TLS, so its connection string needs sslmode=disable or prefer, or a
# tunnel. An interrupted build leaves no cache.
#   VZP_QT_CACHE_ROOT  where caches live (default /var/cache/delk-vzp5)
#   VZP_QT_JOBS        parallel compile jobs (default: every core)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=windows-cache.sh
source "$here/windows-cache.sh"
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix

log() { echo "windows-libpq: $*" >&2; }

source=$(dpkg-query -W -f='${source:Package}=${source:Version}' libpq-dev 2>/dev/null || true)
[[ -n "$source" ]] || { log "libpq-dev is not installed"; exit 1; }
compilerVersion=$(cross_compiler_version "$cc" gcc-mingw-w64-x86-64-posix)
scriptHash=$(files_hash "${BASH_SOURCE[0]}")
key=$(cache_key "${source}_${compilerVersion}" "$scriptHash")
cache_or_source libpq "$key" lib/pkgconfig/libpq.pc "$source" 'postgresql-*'

log "configuring ${source} in $src"
configure_libpq() (
    cd "$src" && CC=$cc ./configure --host=$triple --prefix="$staging" --without-readline \
        --without-zlib --without-icu --without-openssl --without-gssapi --without-ldap
)
# libpq alone, with the generated headers and the two small libraries it is linked with.
build_libpq() (
    cd "$src" && make -C src/include -j "$jobs" && make -C src/interfaces/libpq -j "$jobs" &&
        make -C src/interfaces/libpq install && make -C src/include install
)
build_step configure configure_libpq
build_step build build_libpq
sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$staging/$done_marker"
cp "$src/COPYRIGHT" "$staging/PostgreSQL-COPYRIGHT.txt"
publish_cache "$source $compilerVersion $scriptHash"
