// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file on Linux: each part of its path looked at without following links, and the
// file created with mode 0600 before anything goes into it.
#include "SettingsFileOs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vzp::settingsfile {

Lookup lookUp(const QString& path) {
    const auto statOf = [](const QString& name, struct stat& st, bool follow) {
        const QByteArray bytes = QFile::encodeName(name);
        return (follow ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st)) == 0
                   ? 0
                   : errno;
    };
    struct stat st {};
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (const int error = statOf(absolute, st, false); error == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (const int target = statOf(absolute, st, true); target != 0)
                return target == ENOENT ? Lookup{Presence::OtherKind}
                                        : Lookup{Presence::Unknown, target};
        }
        return {S_ISREG(st.st_mode) ? Presence::RegularFile : Presence::OtherKind};
    } else if (error != ENOENT) {
        return {Presence::Unknown, error};
    }
    // The nearest part that is there must be a folder; a link to nowhere on the way (an
    // unmounted share) hides what lies beyond it.
    QString current = absolute;
    for (;;) {
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return {Presence::Absent};
        current = parent;
        const int error = statOf(current, st, false);
        if (error == ENOENT)
            continue;
        if (error != 0)
            return {Presence::Unknown, error};
        if (S_ISLNK(st.st_mode)) {
            if (const int target = statOf(current, st, true); target != 0)
                return {Presence::Unknown, target};
        }
        return S_ISDIR(st.st_mode) ? Lookup{Presence::Absent} : Lookup{Presence::Unknown, ENOTDIR};
    }
}

Reservation reservePrivateFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Reservation::Existed : Reservation::Failed;
    // The umask can only narrow the mode; put back what it took from the owner.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600)
        ::fchmod(fd, 0600);
    ::close(fd);
    return Reservation::Reserved;
}

} // namespace vzp::settingsfile
