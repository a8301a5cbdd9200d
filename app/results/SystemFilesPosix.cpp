// SPDX-License-Identifier: GPL-3.0-or-later
// Linux's text files, file modes, reads that never wait, and the C library's numeric locale.
#include "SystemFiles.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vzp::sys {

namespace {

// Gives Linux's answers to what SystemFiles.h asks of each system. A read goes from a check of the
// name to an opened descriptor, a second check on that descriptor and a bounded loop, and the
// errno of a failed call becomes the Russian cause in the message. The file mask set here belongs
// to the whole process, while the numeric locale belongs to one thread and must be put back on
// that same thread.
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

} // namespace

QByteArray textLineEnd() {
    return QByteArrayLiteral("\n");
}

QByteArray textFileStart() {
    return {};
}

bool narrowFileNamesLossy() {
    return false;
}

void keepNewFilesPrivate() {
    // The mask can only be read by setting it, hence two calls: the first is strict at once and
    // returns the old mask, the second adds 077 to it. An old 022 becomes 077, and an old 0137
    // becomes 0177 rather than being loosened.
    const mode_t previous = ::umask(077);
    ::umask(previous | 077);
}

Result<QByteArray> readRegularFileUpTo(const QString& path, qint64 limit, const QString& shown,
                                       const QString& notRegular) {
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    if (::stat(native.constData(), &status) != 0) {
        return Failure{
            QStringLiteral("Не удалось открыть файл «%1»: %2.").arg(shown, openCause(errno))};
    }
    // Checked by name first, so that a pipe or device found here is refused without being opened.
    if (!S_ISREG(status.st_mode))
        return Failure{notRegular};
    // Non-blocking, in case the name is swapped for a pipe after the check.
    const Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return Failure{
            QStringLiteral("Не удалось открыть файл «%1»: %2.").arg(shown, openCause(errno))};
    }
    // Asks about the file actually opened, whatever the name stands for by now.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return Failure{notRegular};
    QByteArray bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal came before any byte was read, so the read is simply tried again.
            if (errno == EINTR)
                continue;
            return Failure{
                QStringLiteral("Не удалось прочитать файл «%1»: %2.").arg(shown, openCause(errno))};
        }
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    return bytes;
}

PointDecimals::PointDecimals() {
    locale_t point = nullptr;
    if (locale_t current = duplocale(LC_GLOBAL_LOCALE)) {
        // On success newlocale takes over `current`, which must then not be freed here; on failure
        // it is left alone, hence the freelocale below.
        point = newlocale(LC_NUMERIC_MASK, "C", current);
        if (!point)
            freelocale(current);
    }
    if (point) {
        m_point = point;
        m_previous = uselocale(point);
    }
}

PointDecimals::~PointDecimals() {
    if (!m_point)
        return;
    // The previous locale goes back first, because a locale still in use must not be freed.
    uselocale(static_cast<locale_t>(m_previous));
    freelocale(static_cast<locale_t>(m_point));
}

bool PointDecimals::active() const {
    return m_point != nullptr;
}

} // namespace vzp::sys
