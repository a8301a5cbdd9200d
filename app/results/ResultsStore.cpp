// SPDX-License-Identifier: GPL-3.0-or-later
// A session's files from its start to its end, each step on disk before the next.
#include "ResultsStore.h"

#include "Columns.h"
#include "CsvDialect.h"
#include "DataPackage.h"
#include "Protocol.h"
#include "RawDataFile.h"
#include "Recovery.h"
#include "ResultsFolder.h"
#include "SafeFileName.h"
#include "StudyTableFile.h"
#include "Version.h"
#include "WallTimeText.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <cstring>

namespace vzp {

namespace {

using folder::LockWaitMs;
using folder::MaxStudyTables;
using folder::MaxTableBytes;
using folder::plainFile;
using folder::protocolBytes;
using folder::StaleDescription;
using folder::StudyTableLockName;
using folder::StudyTableName;
using folder::TableCheckMark;

constexpr int MaxNameSuffix = 9999;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

bool sameIdentity(const SessionIdentity& a, const SessionIdentity& b) {
    return a.code == b.code && a.name == b.name && a.start == b.start;
}

Result<> joinedFailures(const QStringList& failures) {
    if (failures.isEmpty())
        return success();
    return Failure{failures.join(u'\n')};
}

// How many rows of the table have the code, as the rows write it: a byte search, no parse, so
// that a session's end costs a read of the table and no more.
int rowsOfCode(const QString& table, const QByteArray& code) {
    const QByteArray bytes =
        durable::readRegularFilePart(table, MaxTableBytes, false).value_or(QByteArray());
    constexpr qsizetype IdLength = 36; // a session_id
    int count = 0;
    qsizetype line = bytes.indexOf('\n') + 1; // past the header
    while (line > 0 && line < bytes.size()) {
        const qsizetype at = line + IdLength;
        if (at + code.size() + 1 < bytes.size() && bytes.at(at) == ',' &&
            bytes.at(at + 1 + code.size()) == ',' &&
            std::memcmp(bytes.constData() + at + 1, code.constData(), std::size_t(code.size())) ==
                0)
            ++count;
        line = bytes.indexOf('\n', line) + 1;
    }
    return count;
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
    , m_devices(std::move(devices)) {}

ResultsStore::~ResultsStore() = default;

QString ResultsStore::folderText() const {
    return native(m_folder);
}

folder::View ResultsStore::view() const {
    return folder::View{m_held, m_folder, m_devices.file};
}

QString ResultsStore::lookup(const QString& name) const {
    return m_held.held() ? m_held.filePath(name) : QDir(m_folder).filePath(name);
}

QString ResultsStore::shown(const QString& name) const {
    return QDir(m_folder).filePath(name);
}

Result<> ResultsStore::holdFolder() {
    if (m_held.held())
        return success();
    if (Result<> folder = durable::makeFolder(m_folder); !folder)
        return folder;
    return m_held.hold(m_folder);
}

Result<> ResultsStore::checkFolder() {
    if (Result<> probe = durable::probeFolder(m_folder); !probe) {
        return Failure{QStringLiteral("В папку результатов «%1» записать нельзя: %2.\n"
                                      "Исправьте это до начала сеанса, иначе результаты не "
                                      "будут сохранены.")
                           .arg(folderText(), probe.failure())};
    }
    return success();
}

void ResultsStore::startSession(const SessionIdentity& identity) {
    m_active = true;
    m_identity = identity;
    m_sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_baseName.clear();
    m_protocolSaved = false;
    m_rawSaved = false;
    m_rawFinal = false;
    m_rowAppended = false;
    m_sessionLock.reset(); // an unfinished session's lock file stays for the next start
    // The folder as it is at the session's start is the one its files go to.
    m_held.release();
}

Result<> ResultsStore::beginSession(const SessionIdentity& identity,
                                    const ProtocolLines& protocol) {
    startSession(identity);
    return saveProtocol(protocol);
}

Result<> ResultsStore::reserveBaseName() {
    const QString base = fileNameStamp(m_identity.start) + u'_' +
                         safeFileNamePart(QString::fromStdString(m_identity.code));
    for (int n = 1; n <= MaxNameSuffix; ++n) {
        const QString candidate = n == 1 ? base : base + QStringLiteral(" (%1)").arg(n);
        // The protocol's name is claimed atomically; the raw data file only has to be free.
        if (durable::nameTaken(lookup(candidate + QStringLiteral(".csv"))))
            continue;
        // Locked before it is created, so that no start of another copy takes the empty
        // reservation for a dead session's. Where no lock can be made the file's creation says
        // why.
        durable::FileLock::State state = durable::FileLock::State::Taken;
        std::unique_ptr<SessionLock> lock =
            SessionLock::take(lookup(SessionLock::fileName(candidate)), &state);
        if (!lock)
            continue; // another copy's, or not a file: the session goes under another name
        const auto created = durable::createExclusive(lookup(candidate + QStringLiteral(".txt")));
        if (!created || created.value() != durable::Creation::Created) {
            if (lock->created())
                lock->finish(); // the name was not ours after all
            if (!created)
                return Failure{created.failure()};
            continue;
        }
        // No row yet: a start that finds the lock left need not look for one.
        [[maybe_unused]] const Result<> noted = lock->noteNoRows();
        const QString previous = m_baseName;
        m_baseName = candidate;
        if (m_sessionLock && !previous.isEmpty())
            m_sessionLock->finish();
        m_sessionLock = std::move(lock);
        // Files already written under a name a link has taken since go with the new name.
        auto move = [&](bool saved, const QString& extension) {
            if (!saved || previous.isEmpty())
                return;
            const QString from = lookup(previous + extension);
            const QString to = lookup(candidate + extension);
            if (durable::isLink(from))
                return;
            if (QFile::exists(to) && QFileInfo(to).size() == 0)
                QFile::remove(to);
            QFile::rename(from, to);
        };
        move(m_protocolSaved, QStringLiteral(".txt"));
        move(m_rawSaved, QStringLiteral(".csv"));
        return success();
    }
    return Failure{QStringLiteral("все имена вида «%1 (N)» заняты").arg(base)};
}

void ResultsStore::dropEmptyReservation() {
    if (m_baseName.isEmpty() || m_protocolSaved || m_rawSaved)
        return;
    // No empty protocol is left for anyone to take as a result.
    const QString reserved = lookup(m_baseName + QStringLiteral(".txt"));
    if (plainFile(reserved) && QFileInfo(reserved).size() == 0)
        QFile::remove(reserved);
    if (m_sessionLock)
        m_sessionLock->finish();
    m_sessionLock.reset();
    m_baseName.clear();
}

Result<> ResultsStore::saveProtocol(const ProtocolLines& protocol) {
    if (!m_active)
        return Failure{QStringLiteral("Протокол не сохранён: сеанс ещё не начат.")};
    if (Result<> folder = holdFolder(); !folder) {
        return Failure{QStringLiteral("Не удалось создать папку результатов «%1»: %2.")
                           .arg(folderText(), folder.failure())};
    }
    Result<> saved = success();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool fresh = m_baseName.isEmpty();
        if (fresh || durable::isLink(lookup(m_baseName + QStringLiteral(".txt")))) {
            // A link planted at our name is left alone; the session takes the next free name.
            if (Result<> reserved = reserveBaseName(); !reserved) {
                return Failure{QStringLiteral("Не удалось создать файл протокола в папке «%1»: %2.")
                                   .arg(folderText(), reserved.failure())};
            }
        }
        const QString target = lookup(m_baseName + QStringLiteral(".txt"));
        saved = durable::replaceContents(target, protocolBytes(protocol), m_devices.file);
        if (saved) {
            m_protocolSaved = true;
            return success();
        }
        dropEmptyReservation();
        if (!durable::isLink(target))
            break;
    }
    return Failure{QStringLiteral("Не удалось сохранить протокол в папку «%1»: %2.")
                       .arg(folderText(), saved.failure())};
}

Result<> ResultsStore::writeRawData(const CompletedSession& session) {
    if (session.status != SessionStatus::Completed && session.tasksDone <= 0)
        return success(); // no task finished: nothing to keep but the protocol
    if (Result<> folder = holdFolder(); !folder) {
        return Failure{QStringLiteral("Не удалось создать папку результатов «%1»: %2.")
                           .arg(folderText(), folder.failure())};
    }
    Result<> written = success();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_baseName.isEmpty() && !(written = reserveBaseName()))
            break;
        if (durable::isLink(lookup(m_baseName + QStringLiteral(".csv"))) &&
            !(written = reserveBaseName()))
            break;
        const QString path = lookup(m_baseName + QStringLiteral(".csv"));
        written = durable::replaceContents(
            path, csv::rawData(withStoredIdentity(session), m_sessionId), m_devices.file);
        if (written) {
            m_rawSaved = true;
            return success();
        }
        if (!durable::isLink(path))
            break;
    }
    dropEmptyReservation();
    return Failure{QStringLiteral("Не удалось сохранить исходные данные в папку «%1»: %2.")
                       .arg(folderText(), written.failure())};
}

Result<> ResultsStore::saveProgress(const CompletedSession& session) {
    if (!m_active || !sameIdentity(m_identity, session.identity))
        return Failure{QStringLiteral("Исходные данные не сохранены: сеанс ещё не начат.")};
    QStringList failures;
    if (!m_protocolSaved) {
        if (Result<> protocol = saveProtocol(session.protocol); !protocol)
            failures << protocol.failure();
    }
    CompletedSession running = session;
    running.status = SessionStatus::Running;
    if (Result<> raw = writeRawData(running); !raw)
        failures << raw.failure();
    return joinedFailures(failures);
}

// One commit in a fixed order, each step only after the one before it is on disk: the raw data
// as the session ended (all tasks and completed, or interrupted), the protocol, the study row,
// the folder's description; then the session's lock file goes. Whatever prefix of it a kill or
// a full disk leaves, the next start finds the lock and finishes the rest from these files, so
// the row never says more than the raw data.
Result<> ResultsStore::finishSession(const CompletedSession& session) {
    if (!m_active || !sameIdentity(m_identity, session.identity))
        startSession(session.identity);

    // What a failed step leaves unwritten after it is named too: the operator learns that the
    // table lacks the row.
    const QString rowHeld =
        QStringLiteral("Строка сеанса в таблицу «%1» не дописана: она пишется только после "
                       "исходных данных и протокола, чтобы таблица не говорила больше, чем файлы "
                       "сеанса.")
            .arg(StudyTableName);
    if (!m_rawFinal) {
        if (Result<> raw = writeRawData(session); !raw)
            return Failure{raw.failure() + u'\n' + rowHeld};
        m_rawFinal = true;
    }
    if (Result<> protocol = saveProtocol(session.protocol); !protocol)
        return Failure{protocol.failure() + u'\n' + rowHeld};
    if (!m_rowAppended) {
        const QString protocolName =
            m_protocolSaved ? m_baseName + QStringLiteral(".txt") : QString();
        if (Result<> row =
                appendStudyRow(session, m_sessionId, protocolName, nullptr, m_sessionLock.get());
            !row)
            return Failure{
                QStringLiteral("Не удалось дописать строку в таблицу %1.").arg(row.failure())};
        m_rowAppended = true;
    }
    // The codebook of the folder's tables, so they can be read without asking. The session's
    // files agree without it: one that cannot be written is made anew at the next start.
    const Result<> described = describeFiles(
        m_rawSaved ? QStringList{m_baseName + QStringLiteral(".csv")} : QStringList());
    if (m_sessionLock)
        m_sessionLock->finish(); // nothing of the session is left to finish
    m_sessionLock.reset();
    m_held.release();
    return described;
}

Result<> ResultsStore::describeFiles(const QStringList& rawFiles) {
    const QString folder = m_held.held() ? m_held.lookupPath() : m_folder;
    const QString stale = lookup(StaleDescription);
    Result<> described = plainFile(stale)
                             ? schema::writeDataPackage(folder)
                             : schema::describeInDataPackage(folder, rawFiles, m_folder);
    if (!described) {
        [[maybe_unused]] const auto marked = durable::createExclusive(stale);
        return described;
    }
    QFile::remove(stale);
    return success();
}

Result<> ResultsStore::appendStudyRow(const CompletedSession& session, const QString& sessionId,
                                      const QString& protocolName, const RowsFrom* existing,
                                      SessionLock* sessionLock) {
    const QString folderPart = QStringLiteral(" в папке «%1»: ").arg(folderText());
    auto failed = [&folderPart](const QString& table, const QString& cause) {
        return Failure{u'«' + table + u'»' + folderPart + cause};
    };
    if (Result<> folder = holdFolder(); !folder)
        return failed(StudyTableName, folder.failure());

    // The lock keeps a second running copy from appending in the middle of our row and from
    // writing a second header into a new table.
    const QString lockName = StudyTableLockName;
    durable::FileLock::State state = durable::FileLock::State::Taken;
    std::unique_ptr<durable::FileLock> lock =
        durable::FileLock::take(lookup(lockName), &state, LockWaitMs);
    if (!lock) {
        if (state == durable::FileLock::State::NotAFile)
            return failed(
                StudyTableName,
                QStringLiteral("на месте файла блокировки «%1» не обычный файл").arg(lockName));
        return failed(StudyTableName, QStringLiteral("таблица занята другой копией программы"));
    }
    struct Finish {
        durable::FileLock& lock;
        ~Finish() { lock.finish(); }
    } finishLock{*lock};

    // Noted before the first byte goes in: a start that finds the session unfinished reads the
    // tables from there on only.
    if (sessionLock) {
        QList<std::pair<QString, qint64>> lengths;
        for (int n = 1; n <= MaxStudyTables; ++n) {
            const QString name = schema::studyTableFileName(n);
            if (!durable::nameTaken(lookup(name)))
                break;
            lengths.append({name, QFileInfo(lookup(name)).size()});
        }
        if (Result<> noted = sessionLock->noteRowsFrom(lengths); !noted)
            return failed(StudyTableName, noted.failure());
    }

    // A table with an older header is never rewritten: it gets the columns it names, and the
    // next table beside it the whole row. A table that is not ours is left alone.
    QStringList fields =
        csv::studyTableFields(withStoredIdentity(session), sessionId, protocolName);
    const qsizetype codeColumn = csv::studyTableHeader().indexOf(QStringLiteral("code"));
    const qsizetype ordinalColumn =
        csv::studyTableHeader().indexOf(QStringLiteral("session_of_code"));
    const QByteArray header = csv::record(csv::studyTableHeader());
    for (int n = 1; n <= MaxStudyTables; ++n) {
        const QString name = schema::studyTableFileName(n);
        const QString table = lookup(name);
        const QStringList tableHeader = folder::headerOf(table);
        const bool today = tableHeader.isEmpty() || tableHeader == csv::studyTableHeader();
        if (!today && !schema::isStudyTableHeader(tableHeader))
            continue;
        if (today)
            fields[ordinalColumn] =
                QString::number(rowsOfCode(table, csv::field(fields.at(codeColumn))) + 1);
        // Written before a kill; never twice.
        const bool present =
            existing && existing->contains(name) &&
            !recovery::rowsOf(table, name, {sessionId}, existing->value(name)).isEmpty();
        if (!present) {
            const std::optional<QByteArray> tail = durable::readRegularFilePart(table, 1, true);
            if (tail && !tail->isEmpty() && !tail->endsWith('\n')) {
                // Another copy's row was cut short: the next start looks through the table.
                [[maybe_unused]] const auto marked =
                    durable::createExclusive(lookup(TableCheckMark));
            }
            const QStringList columns = today ? fields : fields.mid(0, tableHeader.size());
            if (Result<> appended = durable::appendRecord(table, header, "\r\n",
                                                          csv::record(columns), m_devices.file);
                !appended)
                return failed(name, appended.failure());
        }
        if (today)
            return success();
    }
    return failed(StudyTableName, QStringLiteral("все имена вида «results-N.csv» заняты"));
}

Result<> ResultsStore::saveCopies(const QString& folder, const CompletedSession& session) {
    ResultsStore other(folder, m_devices);
    other.m_names = m_names;
    other.startSession(session.identity);
    other.m_sessionId = m_sessionId; // the same session, in another place
    // A copy tried before may have got its row in already.
    CompletedSession copy = session;
    Result<> saved = other.writeRawData(copy);
    if (saved)
        saved = other.saveProtocol(copy.protocol);
    if (saved) {
        const QString protocolName =
            other.m_protocolSaved ? other.m_baseName + QStringLiteral(".txt") : QString();
        const RowsFrom every = recovery::everyRow(other.view());
        saved = other.appendStudyRow(copy, m_sessionId, protocolName, &every, nullptr);
    }
    if (saved)
        saved = other.describeFiles(other.m_rawSaved
                                        ? QStringList{other.m_baseName + QStringLiteral(".csv")}
                                        : QStringList());
    if (!saved) {
        return Failure{QStringLiteral("Файлы сеанса не сохранены в папку «%1»:\n%2")
                           .arg(native(other.m_folder), saved.failure())};
    }
    if (other.m_sessionLock)
        other.m_sessionLock->finish();
    return success();
}

Result<int> ResultsStore::finishInterruptedSessions(const RegionalSettings& regional) {
    if (!QFileInfo(m_folder).isDir())
        return 0;
    startSession({});
    m_active = false;
    if (Result<> held = m_held.hold(m_folder); !held)
        return Failure{QStringLiteral("Папка результатов «%1» недоступна: %2.")
                           .arg(folderText(), held.failure())};
    const folder::View here = view();
    const durable::FolderNames names = durable::namesIn(lookup(QString()));
    recovery::removeLeftovers(here, names);

    QStringList failures;
    std::vector<recovery::OpenSession> open =
        recovery::unfinishedSessions(here, names.hidden, failures, regional);
    // Which rows say otherwise than the files.
    const QStringList repaired = recovery::repairStudyTables(
        here, open.empty() ? QMap<QString, QSet<QString>>() : recovery::disagreeingRows(here, open),
        false);
    if (!repaired.isEmpty()) {
        // Lines left the tables: the lengths noted no longer say where a row is.
        for (recovery::OpenSession& session : open) {
            for (auto from = session.rowsFrom.begin(); from != session.rowsFrom.end(); ++from)
                from.value() = 0;
        }
    }
    // A description that could not be written at a session's end is made anew.
    if (plainFile(lookup(StaleDescription)) && open.empty()) {
        if (Result<> rebuilt = describeFiles({}); !rebuilt)
            failures << rebuilt.failure();
    }

    int finished = 0;
    QStringList described;
    std::vector<SessionLock*> done;
    for (recovery::OpenSession& session : open) {
        const recovery::Truth& truth = session.truth;
        // A row that says more than the files and could not be moved aside keeps the session
        // open for the next start.
        if (!recovery::disagreeingRows(here, open, truth.sessionId).isEmpty())
            continue;
        // Each table is looked at again under its lock: another copy may have added the row.
        if (Result<> row = appendStudyRow(truth.session, truth.sessionId, truth.protocolName,
                                          &session.rowsFrom, session.lock.get());
            !row) {
            failures << QStringLiteral("Прерванный сеанс «%1» не дописан в таблицу %2.")
                            .arg(session.base, row.failure());
            continue;
        }
        if (!truth.rawName.isEmpty())
            described << truth.rawName;
        done.push_back(session.lock.get());
        ++finished;
    }
    if (finished > 0) {
        if (Result<> written = describeFiles(described); !written) {
            failures << written.failure();
            done.clear(); // their locks stay: the next start describes them
        }
    }
    for (SessionLock* lock : done)
        lock->finish();
    m_held.release();
    failures = repaired + failures;
    if (!failures.isEmpty())
        return Failure{failures.join(u'\n')};
    return finished;
}

void ResultsStore::setNameStorage(NameStorage storage) {
    m_names = storage;
}

CompletedSession ResultsStore::withStoredIdentity(const CompletedSession& session) const {
    CompletedSession stored = session;
    if (m_names == NameStorage::ProtocolOnly)
        stored.identity.name.clear();
    return stored;
}

QString ResultsStore::protocolFilePath() const {
    return m_protocolSaved ? shown(m_baseName + QStringLiteral(".txt")) : QString();
}

QString ResultsStore::resultsFolder() const {
    return m_folder;
}

QString ResultsStore::rawDataFilePath() const {
    return m_rawSaved ? shown(m_baseName + QStringLiteral(".csv")) : QString();
}

QString ResultsStore::studyTableFilePath() const {
    return shown(StudyTableName);
}

} // namespace vzp
