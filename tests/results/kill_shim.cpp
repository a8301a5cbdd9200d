// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded with LD_PRELOAD into a process that writes results: kills it (SIGKILL, nothing
// flushed, nothing cleaned up) right after its Nth fsync or right before its Nth rename, as a
// crash or a pulled plug at that moment would. VZP_KILL_AFTER_SYNC=N, VZP_KILL_BEFORE_RENAME=N;
// VZP_KILL_COUNTS=FILE gets "syncs renames" at every call, so that a run without a kill says
// how many points there are.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

std::atomic<int> syncs;
std::atomic<int> renames;

int limit(const char* name) {
    const char* value = getenv(name);
    return value ? atoi(value) : 0;
}

void record() {
    const char* path = getenv("VZP_KILL_COUNTS");
    if (!path)
        return;
    char line[64];
    const int length = snprintf(line, sizeof line, "%d %d\n", syncs.load(), renames.load());
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
    close(fd);
}

void die() {
    kill(getpid(), SIGKILL);
    pause();
}

} // namespace

extern "C" {

int fsync(int fd) {
    static int (*real)(int);
    if (!real)
        real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const int result = real(fd);
    const int n = ++syncs;
    record();
    if (n == limit("VZP_KILL_AFTER_SYNC"))
        die();
    return result;
}

int fdatasync(int fd) {
    return fsync(fd);
}

} // extern "C"

namespace {

void beforeRename() {
    const int n = ++renames;
    record();
    if (n == limit("VZP_KILL_BEFORE_RENAME"))
        die();
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real)
        real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    beforeRename();
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static int (*real)(int, const char*, int, const char*);
    if (!real)
        real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(
            dlsym(RTLD_NEXT, "renameat"));
    beforeRename();
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (!real)
        real = reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(
            dlsym(RTLD_NEXT, "renameat2"));
    beforeRename();
    return real(fromFolder, from, toFolder, to, flags);
}

} // extern "C"
