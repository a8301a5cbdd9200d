// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reprint.h"

#include "RawDataFile.h"
#include "seams/Result.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vzp {

namespace {

constexpr int ExitBadFile = 2;
// Far larger than any raw data file; a bigger one is not ours and is not read into memory.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

QString notRawData(const QString& shown) {
    return QStringLiteral("«%1»: это не файл исходных данных DELK.VZP-5 (не обычный файл: папка, "
                          "устройство или канал).")
        .arg(shown);
}

QString tooLarge(const QString& shown) {
    return QStringLiteral("«%1»: это не файл исходных данных DELK.VZP-5 (слишком большой).")
        .arg(shown);
}

#ifndef Q_OS_WIN
QString openCause(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("файл не найден");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на чтение");
    case ENOTDIR:
        return QStringLiteral("часть пути — не папка");
    case ELOOP:
        return QStringLiteral("слишком много символьных ссылок");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    default:
        return QStringLiteral("ошибка системы %1").arg(error);
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};
#endif

// Only a regular file is read, and no more of it than a raw data file can hold: a device would
// never end and a named pipe would wait for a writer.
Result<QByteArray> readRawDataFile(const QString& path) {
    const QString shown = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return Failure{notRawData(shown)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Failure{QStringLiteral("Не удалось открыть файл «%1»: %2.")
                           .arg(shown, info.exists() ? QStringLiteral("нет прав на чтение")
                                                     : QStringLiteral("файл не найден"))};
    }
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("Не удалось прочитать файл «%1».").arg(shown)};
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0) {
        return Failure{
            QStringLiteral("Не удалось открыть файл «%1»: %2.").arg(shown, openCause(errno))};
    }
    if (!S_ISREG(status.st_mode))
        return Failure{notRawData(shown)};
    // Non-blocking, in case the name is swapped for a pipe after the check.
    const Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return Failure{
            QStringLiteral("Не удалось открыть файл «%1»: %2.").arg(shown, openCause(errno))};
    }
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return Failure{notRawData(shown)};
    QByteArray bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= MaxFileBytes) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure{
                QStringLiteral("Не удалось прочитать файл «%1»: %2.").arg(shown, openCause(errno))};
        }
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
#endif
    if (bytes.size() > MaxFileBytes)
        return Failure{tooLarge(shown)};
    return bytes;
}

} // namespace

int reprint(const QString& csvPath, const RegionalSettings& regional, QTextStream& out,
            QTextStream& err) {
    const QString shown = QDir::toNativeSeparators(csvPath);
    const Result<QByteArray> read = readRawDataFile(csvPath);
    if (!read.ok()) {
        err << read.failure() << '\n';
        return ExitBadFile;
    }
    const Result<csv::RawSession> parsed = csv::parseRawData(read.value());
    if (!parsed.ok()) {
        err << "«" << shown << "», " << parsed.failure() << ".\n";
        return ExitBadFile;
    }
    const csv::RawSession& session = parsed.value();
    // A session cut short has the blocks that existed then: A and B.
    for (const std::string& line : protocolOf(csv::protocolSourceOf(session), regional))
        out << QString::fromStdString(line) << '\n';
    out.flush();
    if (session.status != SessionStatus::Completed) {
        err << "«" << shown << "»: сеанс прерван после " << session.tasksDone << " из " << TaskCount
            << " заданий; протокол без результатов.\n";
        err.flush();
    }
    return 0;
}

} // namespace vzp
