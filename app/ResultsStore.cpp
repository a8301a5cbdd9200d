// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsStore.h"

#include "AppSettings.h"
#include "DurableFile.h"
#include "ResultsCsv.h"
#include "ResultsSchema.h"
#include "SafeFileName.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>

namespace vzp {

namespace {

#ifdef Q_OS_WIN
const QByteArray LineEnd = QByteArrayLiteral("\r\n");
#else
const QByteArray LineEnd = QByteArrayLiteral("\n");
#endif

const QString StudyTableName = QStringLiteral("results.csv");
constexpr int MaxNameSuffix = 9999;
// Another copy holds the lock only while it appends one row.
constexpr int LockTimeoutMs = 10000;

QByteArray protocolBytes(const ProtocolLines& lines) {
    QByteArray bytes;
    for (const std::string& line : lines) {
        bytes += QByteArray::fromStdString(line);
        bytes += LineEnd;
    }
    return bytes;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString stamp(const WallTime& t) {
    return QStringLiteral("%1-%2-%3_%4-%5-%6")
        .arg(t.year, 4, 10, QChar(u'0'))
        .arg(t.month, 2, 10, QChar(u'0'))
        .arg(t.day, 2, 10, QChar(u'0'))
        .arg(t.hour, 2, 10, QChar(u'0'))
        .arg(t.minute, 2, 10, QChar(u'0'))
        .arg(t.second, 2, 10, QChar(u'0'));
}

bool sameIdentity(const SessionIdentity& a, const SessionIdentity& b) {
    return a.code == b.code && a.name == b.name && a.start == b.start;
}

SaveStatus failed(const QString& message) {
    return SaveStatus{false, message.toStdString()};
}

} // namespace

QString defaultResultsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + u'/' +
           QLatin1String(ApplicationName);
}

QString resolveResultsFolder(const QString& commandLineFolder, const QString& settingsFolder) {
    const QString chosen = !commandLineFolder.isEmpty() ? commandLineFolder
                           : !settingsFolder.isEmpty()  ? settingsFolder
                                                        : defaultResultsFolder();
    return QDir::cleanPath(QDir::current().absoluteFilePath(chosen));
}

ResultsStore::ResultsStore(const QString& folder, Devices devices)
    : m_folder(QDir::cleanPath(QDir::current().absoluteFilePath(folder)))
    , m_devices(std::move(devices)) {
    if (!m_devices.saveFile)
        m_devices.saveFile = [](const QString& path) { return std::make_unique<QSaveFile>(path); };
    if (!m_devices.appendFile)
        m_devices.appendFile = [](const QString& path) { return std::make_unique<QFile>(path); };
}

void ResultsStore::startSession(const SessionIdentity& identity) {
    m_active = true;
    m_identity = identity;
    m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_baseName.clear();
    m_protocolPath.clear();
    m_rawPath.clear();
    m_rowAppended = false;
}

SaveStatus ResultsStore::beginSession(const SessionIdentity& identity,
                                      const ProtocolLines& protocol) {
    startSession(identity);
    return saveProtocol(protocol);
}

QString ResultsStore::folderText() const {
    return native(m_folder);
}

QString ResultsStore::reserveBaseName() {
    const QString base =
        stamp(m_identity.start) + u'_' + safeFileNamePart(QString::fromStdString(m_identity.code));
    const QDir folder(m_folder);
    for (int n = 1; n <= MaxNameSuffix; ++n) {
        const QString candidate = n == 1 ? base : base + QStringLiteral(" (%1)").arg(n);
        // The protocol's name is claimed atomically; the raw data file only has to be free.
        if (QFileInfo::exists(folder.filePath(candidate + QStringLiteral(".csv"))))
            continue;
        QString failure;
        switch (durable::createExclusive(folder.filePath(candidate + QStringLiteral(".txt")),
                                         &failure)) {
        case durable::Creation::Created:
            m_baseName = candidate;
            return {};
        case durable::Creation::Exists:
            continue;
        case durable::Creation::Failed:
            return failure;
        }
    }
    return QStringLiteral("все имена вида «%1 (N)» заняты").arg(base);
}

SaveStatus ResultsStore::saveProtocol(const ProtocolLines& protocol) {
    if (!m_active)
        return failed(QStringLiteral("Протокол не сохранён: сеанс ещё не начат."));
    if (const QString failure = durable::makeFolder(m_folder); !failure.isEmpty()) {
        return failed(QStringLiteral("Не удалось создать папку результатов «%1»: %2.")
                          .arg(folderText(), failure));
    }
    if (m_baseName.isEmpty()) {
        if (const QString failure = reserveBaseName(); !failure.isEmpty()) {
            return failed(QStringLiteral("Не удалось создать файл протокола в папке «%1»: %2.")
                              .arg(folderText(), failure));
        }
    }
    const QString path = QDir(m_folder).filePath(m_baseName + QStringLiteral(".txt"));
    const std::unique_ptr<QSaveFile> file = m_devices.saveFile(path);
    if (const QString failure = durable::replaceContents(*file, protocolBytes(protocol));
        !failure.isEmpty()) {
        return failed(QStringLiteral("Не удалось сохранить протокол «%1» в папку «%2»: %3.")
                          .arg(QFileInfo(path).fileName(), folderText(), failure));
    }
    m_protocolPath = path;
    return {};
}

SaveStatus ResultsStore::completeSession(const CompletedSession& session) {
    if (!m_active || !sameIdentity(m_identity, session.identity))
        startSession(session.identity);

    QStringList failures;
    const SaveStatus protocol = saveProtocol(session.protocol);
    if (!protocol.ok)
        failures << QString::fromStdString(protocol.message);

    if (m_rawPath.isEmpty() && !m_baseName.isEmpty()) {
        const QString path = QDir(m_folder).filePath(m_baseName + QStringLiteral(".csv"));
        const std::unique_ptr<QSaveFile> file = m_devices.saveFile(path);
        if (const QString failure =
                durable::replaceContents(*file, csv::rawData(session, m_sessionId));
            failure.isEmpty()) {
            m_rawPath = path;
        } else {
            failures << QStringLiteral(
                            "Не удалось сохранить исходные данные «%1» в папку «%2»: %3.")
                            .arg(QFileInfo(path).fileName(), folderText(), failure);
        }
    }

    if (!m_rowAppended) {
        if (const QString failure = appendStudyRow(session); failure.isEmpty()) {
            m_rowAppended = true;
        } else {
            failures << QStringLiteral(
                            "Не удалось дописать строку в таблицу «%1» в папке «%2»: %3.")
                            .arg(StudyTableName, folderText(), failure);
        }
    }

    // The codebook of the folder's tables, so they can be read without asking.
    if (const Result<> described = schema::writeDataPackage(m_folder); !described.ok())
        failures << described.failure();

    if (failures.isEmpty())
        return {};
    return failed(failures.join(u'\n'));
}

QString ResultsStore::appendStudyRow(const CompletedSession& session) {
    if (const QString failure = durable::makeFolder(m_folder); !failure.isEmpty())
        return failure;
    const QString path = studyTableFilePath();

    // The lock keeps a second running copy from appending in the middle of our row and from
    // writing a second header into a new table.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(LockTimeoutMs)) {
        return lock.error() == QLockFile::LockFailedError
                   ? QStringLiteral("таблица занята другой копией программы")
                   : durable::reason(EACCES);
    }

    const QFileInfo info(path);
    const bool existed = info.exists();
    const qint64 previousSize = existed ? info.size() : 0;
    QByteArray bytes;
    if (previousSize == 0) {
        bytes = csv::ByteOrderMark + csv::record(csv::studyTableHeader());
    } else {
        // A row cut off by a power cut must not swallow ours.
        QFile reader(path);
        if (!reader.open(QIODevice::ReadOnly) || !reader.seek(previousSize - 1))
            return durable::reason(reader.errorString());
        if (reader.read(1) != "\n")
            bytes = "\r\n";
    }
    const QString protocolName =
        m_protocolPath.isEmpty() ? QString() : QFileInfo(m_protocolPath).fileName();
    bytes += csv::studyTableRow(session, m_sessionId, protocolName);

    const std::unique_ptr<QFile> file = m_devices.appendFile(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return durable::reason(file->errorString());
    QString failure;
    if (file->write(bytes) != bytes.size())
        failure = durable::reason(file->errorString());
    else
        failure = durable::syncFile(*file);
    if (!failure.isEmpty()) {
        // All of the row or none of it: what did reach the file is cut off again.
        file->resize(previousSize);
        durable::syncFile(*file);
        return failure;
    }
    file->close();
    if (!existed)
        return durable::syncFolder(m_folder);
    return {};
}

SaveStatus ResultsStore::saveProtocolCopy(const std::string& filePath,
                                          const ProtocolLines& protocol) {
    const QString path = QString::fromStdString(filePath);
    const std::unique_ptr<QSaveFile> file = m_devices.saveFile(path);
    if (const QString failure = durable::replaceContents(*file, protocolBytes(protocol));
        !failure.isEmpty()) {
        return failed(QStringLiteral("Не удалось сохранить копию протокола в файл «%1»: %2.")
                          .arg(native(path), failure));
    }
    return {};
}

std::string ResultsStore::protocolFilePath() const {
    return m_protocolPath.toStdString();
}

std::string ResultsStore::resultsFolder() const {
    return m_folder.toStdString();
}

QString ResultsStore::rawDataFilePath() const {
    return m_rawPath;
}

QString ResultsStore::studyTableFilePath() const {
    return QDir(m_folder).filePath(StudyTableName);
}

} // namespace vzp
