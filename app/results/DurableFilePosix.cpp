// SPDX-License-Identifier: GPL-3.0-or-later
// The durable files' system calls on Linux and other POSIX systems: no name is followed through
// a link (O_NOFOLLOW), folders are synced after a rename, temporaries held with flock.
#include "DurableFile.h"
#include "DurableFileOs.h"

#include <QDir>
#include <QRegularExpression>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vzp::durable {

namespace {

// What an errno text a Qt class passes on is matched against: every value the system has.
constexpr int LargestErrno = 200;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// The computer a lock's contents name; empty when they name none.
QByteArray lockHost(const QByteArray& contents) {
    const QList<QByteArray> lines = contents.split('\n');
    return lines.size() > 2 ? lines.at(2).trimmed() : QByteArray();
}

} // namespace

bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<> syncFolder(const QString& path) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Failure{reason(errno)};
    int error = 0;
    // Some file systems cannot sync a folder and say so with EINVAL; they have nothing to lose.
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    ::close(fd);
    if (error != 0)
        return Failure{reason(error)};
    return success();
}

Result<> syncFile(QFileDevice& file) {
    if (!file.flush())
        return Failure{reason(file.errorString())};
    if (::fsync(file.handle()) != 0)
        return Failure{reason(errno)};
    return success();
}

bool removeIfAbandoned(const QString& path) {
    const int fd = ::open(encoded(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file of that name: not one renamed into place meanwhile.
        struct stat now {};
        if (::lstat(encoded(path).constData(), &now) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            removed = ::unlink(encoded(path).constData()) == 0;
    }
    ::close(fd);
    return removed;
}

Result<> HeldFolder::open() {
    const int fd = ::open(encoded(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Failure{reason(errno)};
    const QString lookup = QStringLiteral("/proc/self/fd/%1").arg(fd);
    struct stat held {};
    struct stat seen {};
    // Without /proc the names go by the path, as before.
    if (::fstat(fd, &held) == 0 && ::stat(encoded(lookup).constData(), &seen) == 0 &&
        held.st_ino == seen.st_ino && held.st_dev == seen.st_dev) {
        m_handle = fd;
        m_lookup = lookup;
    } else {
        ::close(fd);
    }
    return success();
}

FileLock::Attempt FileLock::attempt() {
    const QByteArray name = encoded(m_path);
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return errno == ELOOP ? Attempt::NotAFile : Attempt::HeldElsewhere;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return Attempt::NotAFile;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Attempt::Busy;
    }
    // The file may have been finished and removed between the open and the lock.
    struct stat now {};
    if (::lstat(name.constData(), &now) != 0 || now.st_ino != opened.st_ino ||
        now.st_dev != opened.st_dev) {
        ::close(fd);
        return Attempt::Again;
    }
    QByteArray before(4096, '\0');
    const ssize_t got = ::pread(fd, before.data(), std::size_t(before.size()), 0);
    before.resize(got > 0 ? got : 0);
    const QByteArray host = lockHost(before);
    if (!host.isEmpty() && host != QSysInfo::machineHostName().toUtf8()) {
        // A copy on another computer: whether it still runs cannot be told from here.
        ::close(fd);
        return Attempt::HeldElsewhere;
    }
    const QByteArray bytes = lockContents();
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t put =
            ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0);
    }
    m_handle = fd;
    m_created = opened.st_size == 0 && before.isEmpty();
    m_previous = before;
    return Attempt::Taken;
}

namespace os {

std::optional<QString> reasonFromSystemText(const QString& text) {
    // Qt passes the system's text on. The longest match wins: "No such device or address"
    // holds "No such device".
    int best = 0;
    qsizetype bestLength = 0;
    for (int error = 1; error <= LargestErrno; ++error) {
        const QString candidate = systemText(error);
        if (candidate.size() > bestLength && text.contains(candidate, Qt::CaseInsensitive)) {
            best = error;
            bestLength = candidate.size();
        }
    }
    if (best != 0)
        return reason(best);
    // Qt's own words that the checks above do not know; never English in a Russian message.
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    if (!text.contains(cyrillic))
        return QStringLiteral("непредвиденная ошибка файла");
    return std::nullopt;
}

QString makeFolderReason(const QString& missing) {
    if (::mkdir(encoded(missing).constData(), 0777) != 0 && errno != EEXIST)
        return reason(errno);
    return reason(EACCES);
}

Result<> openTemporary(QFile& file, const QString& temporary) {
    const int fd = ::open(encoded(temporary).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Failure{reason(errno)};
    // Held while it is written and until it has its name: a start-up clean-up that finds it
    // unheld knows its writer is gone.
    [[maybe_unused]] const int held = ::flock(fd, LOCK_EX | LOCK_NB);
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(encoded(temporary).constData());
        return Failure{reason(file.errorString())};
    }
    return success();
}

void discard(QFile& file, const QString& temporary) {
    QFile::remove(temporary); // while it is held: no clean-up takes it meanwhile
    file.close();
}

Result<> checkSize(QFile& file, qint64 size) {
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return Failure{reason(errno)};
    if (st.st_size != size)
        return Failure{reason(ENOSPC)};
    return success();
}

Result<> moveIntoPlace(QFile& file, const QString& temporary, const QString& path) {
    // rename() replaces whatever has the name, a link planted meanwhile too, and never writes
    // to a link's target.
    if (::rename(encoded(temporary).constData(), encoded(path).constData()) != 0) {
        const int error = errno;
        ::unlink(encoded(temporary).constData());
        file.close();
        return Failure{reason(error)};
    }
    file.close();
    return success();
}

Result<AppendTarget> openForAppend(QFile& file, const QString& path) {
    AppendTarget target;
    struct stat before {};
    target.created = ::lstat(encoded(path).constData(), &before) != 0;
    const int fd = ::open(encoded(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Failure{reason(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure{NotAFile};
    }
    // A hard link planted at the name would carry the row to a file outside the folder.
    if (st.st_nlink > 1) {
        ::close(fd);
        return Failure{MoreNames};
    }
    target.previousSize = st.st_size;
    if (target.previousSize > 0) {
        char last = 0;
        if (::pread(fd, &last, 1, target.previousSize - 1) != 1) {
            const int error = errno;
            ::close(fd);
            return Failure{reason(error)};
        }
        target.endsInLineEnd = last == '\n';
    }
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Failure{reason(file.errorString())};
    }
    return target;
}

void cutBack(QFile& file, qint64 size) {
    if (!file.resize(size)) {
        [[maybe_unused]] const int cut = ::ftruncate(file.handle(), size);
    }
}

bool openRegular(QFile& file, const QString& path) {
    // Non-blocking, so that a pipe at the name cannot hold the program up.
    const int fd = ::open(encoded(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

void forEachName(const QString& folder, const std::function<void(std::string_view)>& each) {
    DIR* dir = ::opendir(encoded(folder).constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir))
        each(entry->d_name);
    ::closedir(dir);
}

Result<Creation> createNew(const QString& path) {
    // O_EXCL does not follow a link either: a link at the name counts as taken.
    const int fd = ::open(encoded(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Creation::Created;
    }
    if (errno == EEXIST)
        return Creation::Exists;
    return Failure{reason(errno)};
}

void close(OsHandle handle) {
    if (handle != NoHandle)
        ::close(static_cast<int>(handle));
}

void removeName(const QString& path) {
    ::unlink(encoded(path).constData());
}

Result<> rewrite(OsHandle handle, const QByteArray& bytes) {
    const int fd = static_cast<int>(handle);
    if (::ftruncate(fd, 0) != 0)
        return Failure{reason(errno)};
    const ssize_t put = ::pwrite(fd, bytes.constData(), std::size_t(bytes.size()), 0);
    if (put != bytes.size())
        return Failure{put < 0 ? reason(errno) : reason(ENOSPC)};
    if (::fsync(fd) != 0)
        return Failure{reason(errno)};
    return success();
}

} // namespace os
} // namespace vzp::durable
