// SPDX-License-Identifier: GPL-3.0-or-later
// The policy of every write: temporaries beside the target, checks before a rename, syncs, what
// a failure leaves behind. The system calls are in DurableFilePosix.cpp / DurableFileWindows.cpp.
#include "DurableFile.h"

#include "DurableFileOs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace vzp::durable {

namespace {

struct Known {
    int error;
    const char* text;
};

constexpr std::array knownErrors{
    Known{ENOSPC, "недостаточно места на диске"},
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
    Known{ENFILE, "в системе открыто слишком много файлов"},
    Known{EFBIG, "файл слишком велик для этого диска"},
    Known{EBUSY, "файл или устройство заняты"},
#ifdef ETXTBSY
    Known{ETXTBSY, "файл занят"},
#endif
    Known{ENXIO, "устройство или адрес недоступны"},
    Known{ENODEV, "устройство недоступно"},
    Known{EINVAL, "диск не поддерживает эту операцию"},
    Known{EAGAIN, "ресурс временно недоступен"},
    Known{EINTR, "операция прервана"},
    Known{ENOMEM, "не хватает памяти"},
    Known{EXDEV, "файлы на разных дисках"},
    Known{ENOTEMPTY, "папка не пуста"},
#ifdef ESTALE
    Known{ESTALE, "сетевой диск больше не доступен"},
#endif
#ifdef ENOTCONN
    Known{ENOTCONN, "нет связи с сетевым диском"},
#endif
#ifdef ETIMEDOUT
    Known{ETIMEDOUT, "сетевой диск не отвечает"},
#endif
#ifdef ELOOP
    Known{ELOOP, "на этом месте символическая ссылка, а по ссылкам программа не пишет"},
#endif
#ifdef EDQUOT
    Known{EDQUOT, "превышена дисковая квота"},
#endif
};

// Qt's own wording for failures it finds before asking the system.
struct KnownText {
    const char* text;
    int error;
};
constexpr std::array knownTexts{
    KnownText{"file to open is a directory", EISDIR},
    KnownText{"No space left on device", ENOSPC},
    KnownText{"Permission denied", EACCES},
    KnownText{"No such file or directory", ENOENT},
    KnownText{"Too many open files", EMFILE},
    // Windows in English: its messages as Qt passes them on.
    KnownText{"There is not enough space on the disk", ENOSPC},
    KnownText{"Access is denied", EACCES},
    KnownText{"The system cannot find the path specified", ENOENT},
    KnownText{"The system cannot find the file specified", ENOENT},
    KnownText{"being used by another process", EBUSY},
    KnownText{"The media is write protected", EROFS},
    KnownText{"The filename, directory name, or volume label syntax is incorrect", EINVAL},
};
QString temporaryBeside(const QString& path) {
    const QFileInfo info(path);
    // A leading dot and no .txt/.csv ending: never taken for results, even if a crash leaves it.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.' +
           QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
}

std::unique_ptr<QFile> deviceFrom(const DeviceFactory& factory) {
    return factory ? factory() : std::make_unique<QFile>();
}

} // namespace

const QString LinkRefused =
    QStringLiteral("на этом месте символическая ссылка, а по ссылкам программа не пишет");
const QString NotAFile = QStringLiteral("на этом месте не обычный файл");
const QString MoreNames =
    QStringLiteral("у файла есть и другие имена (жёсткая ссылка), а по ссылкам программа не пишет");

QString reason(int error) {
    for (const Known& known : knownErrors) {
        if (known.error == error)
            return QString::fromUtf8(known.text);
    }
    // The system's own text would be in English wherever its locale is.
    return QStringLiteral("системная ошибка %1").arg(error);
}

QString reason(const QString& text) {
    for (const KnownText& known : knownTexts) {
        // Qt words the commonest system errors itself, in its own translation where one is
        // loaded ("Нет свободного места на устройстве"): the operator reads ours either way.
        const QString translated = QCoreApplication::translate("QIODevice", known.text);
        if (text.contains(QLatin1String(known.text), Qt::CaseInsensitive) ||
            text.contains(translated, Qt::CaseInsensitive))
            return reason(known.error);
    }
    if (std::optional<QString> cause = os::reasonFromSystemText(text))
        return *cause;
    // Windows words its other messages in the user's language.
    return text.isEmpty() ? QStringLiteral("неизвестная ошибка") : text;
}

Result<> checkPath(const QString& path) {
    // Bytes that are not UTF-8 come in as replacement characters and would go out as other
    // bytes, that is to a folder of another name.
    if (path.contains(QChar::ReplacementCharacter))
        return Failure{QStringLiteral("в пути есть байты не в кодировке UTF-8, и запись ушла бы "
                                      "в другую папку; выберите папку с другим именем")};
    return success();
}

bool nameTaken(const QString& path) {
    return QFileInfo::exists(path) || isLink(path);
}

Result<> makeFolder(const QString& path) {
    if (Result<> usable = checkPath(path); !usable)
        return usable;
    const QFileInfo info(path);
    if (info.isDir())
        return success();
    if (info.exists())
        return Failure{
            QStringLiteral("«%1» — это файл, а не папка").arg(QDir::toNativeSeparators(path))};
    if (QDir().mkpath(path))
        return success();
    // mkpath does not say why; find the first part of the path that stands in the way.
    QString missing = QDir::cleanPath(info.absoluteFilePath());
    QString existing = QFileInfo(missing).dir().path();
    while (!QFileInfo::exists(existing) && QFileInfo(existing).dir().path() != existing) {
        missing = existing;
        existing = QFileInfo(existing).dir().path();
    }
    if (!QFileInfo(existing).isDir())
        return Failure{
            QStringLiteral("«%1» — это файл, а не папка").arg(QDir::toNativeSeparators(existing))};
    return Failure{os::makeFolderReason(missing)};
}

Result<> replaceContents(const QString& path, const QByteArray& bytes,
                         const DeviceFactory& device) {
    if (Result<> usable = checkPath(path); !usable)
        return usable;
    if (isLink(path))
        return Failure{LinkRefused};
    if (QFileInfo(path).isDir())
        return Failure{reason(EISDIR)};

    const QString temporary = temporaryBeside(path);
    const std::unique_ptr<QFile> file = deviceFrom(device);
    if (Result<> opened = os::openTemporary(*file, temporary); !opened)
        return opened;
    auto abandon = [&](const QString& failure) -> Result<> {
        os::discard(*file, temporary);
        return Failure{failure};
    };

    if (file->write(bytes) != bytes.size())
        return abandon(shortWriteReason(*file));
    if (Result<> synced = syncFile(*file); !synced)
        return abandon(synced.failure());
    // What the disk holds, not what the calls said: a short file is never put in place.
    if (Result<> whole = os::checkSize(*file, bytes.size()); !whole)
        return abandon(whole.failure());
    if (Result<> moved = os::moveIntoPlace(*file, temporary, path); !moved)
        return moved;
    return syncFolder(QFileInfo(path).absolutePath());
}

Result<> appendRecord(const QString& path, const QByteArray& header, const QByteArray& separator,
                      const QByteArray& bytes, const DeviceFactory& device) {
    if (Result<> usable = checkPath(path); !usable)
        return usable;
    const std::unique_ptr<QFile> file = deviceFrom(device);
    const Result<os::AppendTarget> target = os::openForAppend(*file, path);
    if (!target)
        return Failure{target.failure()};
    const qint64 previousSize = target->previousSize;
    const bool created = target->created;
    QByteArray out;
    if (previousSize > 0 && !target->endsInLineEnd)
        out = separator;
    if (previousSize == 0)
        out = header;
    out += bytes;

    Result<> written = success();
    if (file->write(out) != out.size())
        written = Failure{shortWriteReason(*file)};
    else
        written = syncFile(*file);
    if (!written) {
        // All of the row or none of it: what did reach the file is cut off again.
        os::cutBack(*file, previousSize);
        [[maybe_unused]] const Result<> again = syncFile(*file);
        file->close();
        if (created && previousSize == 0)
            QFile::remove(path); // no empty table left for a later run to take as ours
        return written;
    }
    file->close();
    if (created)
        return syncFolder(QFileInfo(path).absolutePath());
    return success();
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit) {
    if (isLink(path))
        return std::nullopt;
    QFile file;
    if (!os::openRegular(file, path))
        return std::nullopt;
    if (file.size() > limit)
        return std::nullopt;
    QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > limit)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> readRegularFilePart(const QString& path, qint64 limit, bool fromEnd,
                                              qint64 offset) {
    if (isLink(path))
        return std::nullopt;
    QFile file;
    if (!os::openRegular(file, path))
        return std::nullopt;
    if (fromEnd && file.size() > limit && !file.seek(file.size() - limit))
        return std::nullopt;
    if (!fromEnd && offset > 0 && (offset > file.size() || !file.seek(offset)))
        return std::nullopt;
    QByteArray bytes = file.read(limit);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

FolderNames namesIn(const QString& folder) {
    FolderNames names;
    // A folder of many sessions has two names per session: the protocols are kept by a hash of
    // their stem only, and the few that no raw data matches are named at the end.
    std::vector<std::size_t> rawData;
    std::vector<std::size_t> protocols;
    const std::hash<std::string_view> hash;
    auto sort = [&](std::string_view name) {
        if (name.empty() || name == "." || name == "..")
            return;
        if (name.front() == '.') {
            names.hidden << QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
            return;
        }
        if (name.size() <= 4)
            return;
        const std::string_view stem = name.substr(0, name.size() - 4);
        if (name.substr(name.size() - 4) == ".txt")
            protocols.push_back(hash(stem));
        else if (name.substr(name.size() - 4) == ".csv")
            rawData.push_back(hash(stem));
    };
    os::forEachName(folder, sort);
    std::sort(rawData.begin(), rawData.end());
    std::vector<std::size_t> lonely;
    for (const std::size_t stem : protocols) {
        if (!std::binary_search(rawData.begin(), rawData.end(), stem))
            lonely.push_back(stem);
    }
    if (!lonely.empty()) {
        // Their names, from a second look at the folder.
        std::sort(lonely.begin(), lonely.end());
        auto name = [&](std::string_view entry) {
            if (entry.size() > 4 && entry.front() != '.' &&
                entry.substr(entry.size() - 4) == ".txt" &&
                std::binary_search(lonely.begin(), lonely.end(),
                                   hash(entry.substr(0, entry.size() - 4))))
                names.lonelyProtocols
                    << QFile::decodeName(QByteArray(entry.data(), qsizetype(entry.size())));
        };
        os::forEachName(folder, name);
    }
    return names;
}

Result<Creation> createExclusive(const QString& path) {
    if (Result<> usable = checkPath(path); !usable)
        return Failure{usable.failure()};
    return os::createNew(path);
}

Result<> probeFolder(const QString& path) {
    if (Result<> folder = makeFolder(path); !folder)
        return folder;
    // About what one session's files take, so a nearly full disk shows now.
    const QByteArray bytes(16 * 1024, ' ');
    const QString probe = QDir(path).filePath(QStringLiteral(".delk-vzp5-probe.tmp"));
    Result<> written = replaceContents(probe, bytes);
    QFile::remove(probe);
    return written;
}

QString shortWriteReason(const QFileDevice& file) {
    if (file.error() == QFileDevice::NoError || file.errorString().isEmpty())
        return reason(ENOSPC);
    const QString cause = reason(file.errorString());
    // Qt's "Unknown error", in whatever language: the system said nothing, the disk is full.
    const QString unknown = QCoreApplication::translate("QIODevice", "Unknown error");
    if (file.errorString().contains(QLatin1String("Unknown error"), Qt::CaseInsensitive) ||
        file.errorString().contains(unknown, Qt::CaseInsensitive) ||
        cause == QLatin1String("непредвиденная ошибка файла") ||
        cause == QLatin1String("неизвестная ошибка"))
        return reason(ENOSPC);
    return cause;
}

HeldFolder::~HeldFolder() {
    release();
}

Result<> HeldFolder::hold(const QString& path) {
    release();
    m_path = QDir::cleanPath(path);
    m_lookup = m_path;
    return open();
}

void HeldFolder::release() {
    os::close(m_handle);
    m_handle = NoHandle;
    m_lookup = m_path;
}

bool HeldFolder::held() const {
    return m_handle != NoHandle;
}

QString HeldFolder::filePath(const QString& name) const {
    return m_lookup + u'/' + name;
}

QString HeldFolder::lookupPath() const {
    return m_lookup;
}

QByteArray lockContents() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
           QCoreApplication::applicationName().toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n';
}

std::unique_ptr<FileLock> FileLock::take(const QString& path, State* state, int waitMs) {
    auto say = [state](State s) {
        if (state)
            *state = s;
    };
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (isLink(path) || (QFileInfo::exists(path) && !QFileInfo(path).isFile())) {
            say(State::NotAFile); // a pipe would hold the program up, a link be written through
            return nullptr;
        }
        std::unique_ptr<FileLock> lock(new FileLock);
        lock->m_path = path;
        switch (lock->attempt()) {
        case Attempt::Taken:
            say(State::Taken);
            return lock;
        case Attempt::NotAFile:
            say(State::NotAFile);
            return nullptr;
        case Attempt::HeldElsewhere:
            say(State::HeldElsewhere);
            return nullptr;
        case Attempt::Again:
            continue;
        case Attempt::Busy:
            break;
        }
        if (deadline.hasExpired()) {
            say(State::HeldElsewhere);
            return nullptr;
        }
        QThread::msleep(5);
    }
}

Result<> FileLock::note(const QByteArray& text) {
    if (m_handle == NoHandle)
        return Failure{reason(EINVAL)};
    return os::rewrite(m_handle, lockContents() + text);
}

FileLock::~FileLock() {
    os::close(m_handle);
}

void FileLock::finish() {
    if (m_handle == NoHandle)
        return;
    os::removeName(m_path);
    os::close(m_handle);
    m_handle = NoHandle;
}

} // namespace vzp::durable
