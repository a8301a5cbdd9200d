// SPDX-License-Identifier: GPL-3.0-or-later
#include "DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vzp::durable {

namespace {

struct Known {
    int error;
    const char* text;
};

constexpr std::array knownErrors{
    Known{ENOSPC, "на диске нет места"},
    Known{EACCES, "нет прав на запись"},
    Known{EPERM, "операция не разрешена"},
    Known{EROFS, "диск доступен только для чтения"},
    Known{ENOENT, "папка не найдена"},
    Known{ENOTDIR, "часть пути не является папкой"},
    Known{EISDIR, "на этом месте находится папка"},
    Known{EEXIST, "файл уже существует"},
    Known{EIO, "ошибка ввода-вывода"},
    Known{ENAMETOOLONG, "слишком длинное имя"},
    Known{EMFILE, "открыто слишком много файлов"},
#ifdef EDQUOT
    Known{EDQUOT, "превышена дисковая квота"},
#endif
};

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString reason(int error) {
    for (const Known& known : knownErrors) {
        if (known.error == error)
            return QString::fromUtf8(known.text);
    }
    return systemText(error);
}

QString reason(const QString& text) {
#ifndef Q_OS_WIN
    for (const Known& known : knownErrors) {
        if (text.contains(systemText(known.error), Qt::CaseInsensitive))
            return QString::fromUtf8(known.text);
    }
#endif
    // Windows words its messages in the user's language already.
    return text.isEmpty() ? QStringLiteral("неизвестная ошибка") : text;
}

QString makeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return {};
    if (info.exists())
        return QStringLiteral("«%1» — это файл, а не папка").arg(QDir::toNativeSeparators(path));
    if (QDir().mkpath(path))
        return {};
    // mkpath does not say why; find the first part of the path that stands in the way.
    QString missing = QDir::cleanPath(info.absoluteFilePath());
    QString existing = QFileInfo(missing).dir().path();
    while (!QFileInfo::exists(existing) && QFileInfo(existing).dir().path() != existing) {
        missing = existing;
        existing = QFileInfo(existing).dir().path();
    }
    if (!QFileInfo(existing).isDir())
        return QStringLiteral("«%1» — это файл, а не папка")
            .arg(QDir::toNativeSeparators(existing));
#ifndef Q_OS_WIN
    if (::mkdir(QFile::encodeName(missing).constData(), 0777) != 0 && errno != EEXIST)
        return reason(errno);
#endif
    return reason(EACCES);
}

QString syncFolder(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return {};
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return reason(errno);
    int error = 0;
    // Some file systems cannot sync a folder and say so with EINVAL; they have nothing to lose.
    if (::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    ::close(fd);
    return error == 0 ? QString() : reason(error);
#endif
}

QString syncFile(QFileDevice& file) {
    if (!file.flush())
        return reason(file.errorString());
#ifdef Q_OS_WIN
    if (::_commit(file.handle()) != 0)
        return reason(errno);
#else
    if (::fsync(file.handle()) != 0)
        return reason(errno);
#endif
    return {};
}

QString replaceContents(QSaveFile& file, const QByteArray& bytes) {
    if (!file.open(QIODevice::WriteOnly))
        return reason(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString failure = reason(file.errorString());
        file.cancelWriting();
        return failure;
    }
    if (!file.commit())
        return reason(file.errorString());
    return syncFolder(QFileInfo(file.fileName()).absolutePath());
}

Creation createExclusive(const QString& path, QString* failure) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        file.close();
        return Creation::Created;
    }
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        return Creation::Exists;
    if (failure)
        *failure = reason(file.errorString());
    return Creation::Failed;
}

} // namespace vzp::durable
