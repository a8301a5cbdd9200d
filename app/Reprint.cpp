// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reprint.h"

#include "SessionClock.h"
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

void append(ProtocolLines& lines, const ProtocolLines& block) {
    lines.insert(lines.end(), block.begin(), block.end());
}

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

ProtocolLines protocolOf(const csv::RawSession& session, const RegionalSettings& regional) {
    ProtocolLines lines = protocolBlockA(session.identity.code, session.identity.name,
                                         session.identity.start, regional);
    append(lines, protocolBlockB(durationSeconds(0, session.instructionMs), regional));
    append(lines, protocolBlockCHead(session.end, durationSeconds(0, session.totalMs), regional));
    append(lines,
           protocolBlockCRest(session.score, session.answers, session.answerTimes, regional));
    return lines;
}

int reprint(const QString& csvPath, const RegionalSettings& regional, QTextStream& out,
            QTextStream& err) {
    const QString shown = QDir::toNativeSeparators(csvPath);
    const Result<QByteArray> read = readRawDataFile(csvPath);
    if (!read.ok()) {
        err << read.failure() << '\n';
        return ExitBadFile;
    }
    const QByteArray& bytes = read.value();
    const auto parsed = csv::parseRawData(bytes);
    if (const auto* error = std::get_if<csv::ParseError>(&parsed)) {
        err << "«" << shown << "», строка " << error->line << ": " << error->message << ".\n";
        return ExitBadFile;
    }
    const auto& session = std::get<csv::RawSession>(parsed);
    if (session.status != SessionStatus::Completed) {
        // What existed when the session was cut short: blocks A and B.
        ProtocolLines lines = protocolBlockA(session.identity.code, session.identity.name,
                                             session.identity.start, regional);
        append(lines, protocolBlockB(durationSeconds(0, session.instructionMs), regional));
        for (const std::string& line : lines)
            out << QString::fromStdString(line) << '\n';
        out.flush();
        err << "«" << shown << "»: сеанс прерван после " << session.tasksDone << " из " << TaskCount
            << " заданий; протокол без результатов.\n";
        err.flush();
        return 0;
    }
    for (const std::string& line : protocolOf(session, regional))
        out << QString::fromStdString(line) << '\n';
    out.flush();
    return 0;
}

} // namespace vzp
