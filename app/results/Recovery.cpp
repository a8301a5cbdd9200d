// SPDX-License-Identifier: GPL-3.0-or-later
// The next start's work on the sessions left unfinished, from their own files.
#include "Recovery.h"

#include "Columns.h"
#include "CsvDialect.h"
#include "DataPackage.h"
#include "Protocol.h"
#include "RawDataFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace vzp::recovery {

using folder::headerOf;
using folder::LockWaitMs;
using folder::MaxStudyTables;
using folder::MaxTableBytes;
using folder::plainFile;
using folder::protocolBytes;
using folder::protocolLinesOf;
using folder::readSmallFile;
using folder::StudyTableLockName;
using folder::TableCheckMark;

namespace {

// A protocol that holds blocks A and B at most: what a session killed before its first answer
// period leaves, the only file it has. The subject's code and name are read back from it, the
// start from its name (to the second, in this computer's time zone).
std::optional<SessionIdentity> identityOfEarlyProtocol(const QString& fileName,
                                                       const QByteArray& bytes) {
    static const QRegularExpression stampPattern(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})_([0-9]{2})-([0-9]{2})-([0-9]{2})_.*\.txt$)"));
    const QRegularExpressionMatch stamp = stampPattern.match(fileName);
    const QList<QByteArray> lines = protocolLinesOf(bytes);
    if (!stamp.hasMatch() || lines.isEmpty())
        return std::nullopt;
    const ProtocolLines title = protocolBlockA("", "", {}, RegionalSettings{});
    if ((lines.size() != 3 && lines.size() != 4) ||
        lines.at(0) != QByteArray::fromStdString(title.at(0)))
        return std::nullopt;
    const QString code = QString::fromUtf8(lines.at(2));
    const QString second = QString::fromUtf8(lines.at(1));
    const QString head = QStringLiteral("Код: ") + code + QStringLiteral("  Имя: ");
    const qsizetype dateAt = second.lastIndexOf(QStringLiteral("  Дата ПФО: "));
    if (!second.startsWith(head) || dateAt < head.size())
        return std::nullopt;
    const QDate date(stamp.captured(1).toInt(), stamp.captured(2).toInt(),
                     stamp.captured(3).toInt());
    const QTime time(stamp.captured(4).toInt(), stamp.captured(5).toInt(),
                     stamp.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    SessionIdentity identity;
    identity.code = code.toStdString();
    identity.name = second.mid(head.size(), dateAt - head.size()).toStdString();
    identity.start =
        WallTime{date.year(),   date.month(),  date.day(), time.hour(),
                 time.minute(), time.second(), 0,          QDateTime(date, time).offsetFromUtc()};
    return identity;
}

// One line of a table: where it is in the file and what it holds.
struct TableLine {
    qsizetype begin = 0;
    qsizetype end = 0; // past its line end
    bool ended = false;
    QStringList fields;
    bool readable = false;
};

// The table's lines; a line end inside quotes belongs to the field.
QList<TableLine> tableLines(const QByteArray& bytes) {
    QList<TableLine> lines;
    qsizetype begin = 0;
    bool quoted = false;
    auto close = [&](qsizetype end, bool ended) {
        TableLine line{begin, end, ended, {}, false};
        const Result<QList<csv::Record>> parsed = csv::parse(bytes.mid(begin, end - begin));
        if (parsed && parsed.value().size() == 1) {
            line.fields = parsed.value().first().fields;
            line.readable = true;
        }
        lines << line;
        begin = end;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted)
            close(i + 1, true);
    }
    if (begin < bytes.size())
        close(bytes.size(), false);
    return lines;
}

// Older than any write of ours takes: an empty reservation this old, without a lock, was left
// by a copy that died, not made by one that runs.
constexpr qint64 LeftoverAgeSeconds = 10 * 60;

// Enough of a table's end for its last line.
constexpr qint64 TailBytes = 64 * 1024;

QString stampNow() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// The raw data with its status column saying interrupted; the rows written again as they were.
QByteArray markedInterrupted(const QByteArray& bytes) {
    const Result<QList<csv::Record>> parsed = csv::parse(bytes);
    if (!parsed || parsed.value().isEmpty())
        return {};
    QList<csv::Record> records = parsed.value();
    const qsizetype status = records.first().fields.indexOf(QStringLiteral("status"));
    if (status < 0)
        return {};
    // A file of an earlier version keeps its byte-order mark.
    QByteArray out =
        bytes.startsWith(csv::ByteOrderMark) ? QByteArray(csv::ByteOrderMark) : QByteArray();
    for (qsizetype k = 0; k < records.size(); ++k) {
        QStringList& fields = records[k].fields;
        if (k > 0 && fields.size() > status && fields.at(status) == u"incomplete")
            fields[status] = QStringLiteral("interrupted");
        if (k + 1 == records.size() && fields == QStringList{QString()})
            break; // the end of the last line
        out += csv::record(fields);
    }
    return out;
}

} // namespace

QMultiMap<QString, TableRow> rowsOf(const QString& table, const QString& name,
                                    const QSet<QString>& sessions, qint64 from) {
    QMultiMap<QString, TableRow> rows;
    const QStringList header = headerOf(table);
    if (header.isEmpty())
        return rows;
    const QList<TableLine> lines = tableLines(
        durable::readRegularFilePart(table, MaxTableBytes, false, from).value_or(QByteArray()));
    const qsizetype status = header.indexOf(QStringLiteral("status"));
    const qsizetype tasks = header.indexOf(QStringLiteral("tasks_done"));
    for (const TableLine& line : lines) {
        if (!line.readable || line.fields.size() != header.size() ||
            !sessions.contains(line.fields.first()))
            continue;
        rows.insert(line.fields.first(), TableRow{name, status >= 0 ? line.fields.at(status) : "",
                                                  tasks >= 0 ? line.fields.at(tasks) : ""});
    }
    return rows;
}

RowsFrom everyRow(const folder::View& folder) {
    RowsFrom from;
    for (int n = 1; n <= MaxStudyTables; ++n) {
        const QString name = schema::studyTableFileName(n);
        if (!durable::nameTaken(folder.lookup(name)))
            break;
        from.insert(name, 0);
    }
    return from;
}

std::optional<Truth> truthOf(const folder::View& folder, const QString& base, QStringList& failures,
                             const RegionalSettings& regional) {
    const QString rawName = base + QStringLiteral(".csv");
    const QString protocolName = base + QStringLiteral(".txt");
    const QString rawPath = folder.lookup(rawName);
    const QString protocolPath = folder.lookup(protocolName);
    const QByteArray protocol = readSmallFile(protocolPath, 64 * 1024);
    const bool hasProtocol = plainFile(protocolPath) && !protocol.isEmpty();

    Truth truth;
    truth.protocolName = hasProtocol ? protocolName : QString();
    if (plainFile(rawPath)) {
        const QByteArray bytes = readSmallFile(rawPath);
        const Result<csv::RawSession> parsed = csv::parseRawData(bytes);
        if (!parsed)
            return std::nullopt; // not ours to mend
        csv::RawSession raw = parsed.value();
        if (raw.status == SessionStatus::Running) {
            // Only the mark changes; every other value stays as the session wrote it.
            const QByteArray marked = markedInterrupted(bytes);
            const Result<csv::RawSession> again = csv::parseRawData(marked);
            if (!again || again->status != SessionStatus::Interrupted ||
                again->tasksDone != raw.tasksDone)
                return std::nullopt;
            if (Result<> written = durable::replaceContents(rawPath, marked, folder.devices);
                !written) {
                failures << QStringLiteral("Прерванный сеанс «%1» в папке «%2» не отмечен: %3.")
                                .arg(rawName, folder.text(), written.failure());
                return std::nullopt;
            }
            raw = again.value();
        } else if (raw.status == SessionStatus::Completed && protocolLinesOf(protocol).size() < 5) {
            // Killed after the raw data: the protocol's last block is made from it.
            const ProtocolLines whole = protocolOf(csv::protocolSourceOf(raw), regional);
            if (Result<> written =
                    durable::replaceContents(protocolPath, protocolBytes(whole), folder.devices);
                !written) {
                failures << QStringLiteral("Протокол сеанса «%1» в папке «%2» не дописан: %3.")
                                .arg(protocolName, folder.text(), written.failure());
                return std::nullopt;
            }
            truth.protocolName = protocolName;
        }
        CompletedSession& session = truth.session;
        session.identity = raw.identity;
        session.end = raw.end;
        session.record.Answers = raw.answers;
        session.record.AnswerTimes = raw.answerTimes;
        session.record.SessionStartMs = 0;
        session.record.TestStartMs = raw.instructionMs;
        session.record.Phases = raw.phases; // for the row's timing columns
        session.record.FinishMs = raw.totalMs;
        session.score = raw.score;
        session.status = raw.status;
        session.tasksDone = raw.tasksDone;
        truth.sessionId = raw.sessionId;
        truth.rawName = rawName;
        return truth;
    }
    const std::optional<SessionIdentity> identity =
        hasProtocol ? identityOfEarlyProtocol(protocolName, protocol) : std::nullopt;
    if (!identity)
        return std::nullopt;
    truth.session.identity = *identity;
    truth.session.status = SessionStatus::Interrupted;
    truth.session.tasksDone = 0;
    // The same identifier at every start, so that the row is never written twice.
    static const QUuid earlyKilled(QStringLiteral("6f1c2c52-4d0e-4a57-9a35-5b3f1e0d8c11"));
    truth.sessionId = QUuid::createUuidV5(earlyKilled, base).toString(QUuid::WithoutBraces);
    return truth;
}

std::vector<OpenSession> unfinishedSessions(const folder::View& folder,
                                            const QStringList& hiddenNames, QStringList& failures,
                                            const RegionalSettings& regional) {
    std::vector<OpenSession> open;
    QStringList hidden;
    for (const QString& name : hiddenNames) {
        if (name.endsWith(QStringLiteral(".lock")))
            hidden << name;
    }
    hidden.sort();
    for (const QString& name : hidden) {
        const QString base = SessionLock::baseNameOf(name);
        if (base.isEmpty())
            continue;
        std::unique_ptr<SessionLock> lock = SessionLock::take(folder.lookup(name));
        if (!lock)
            continue; // a running copy's session
        OpenSession session{base, std::move(lock), {}, {}};
        session.rowsFrom = session.lock->rowsNoted().value_or(everyRow(folder));
        const qsizetype failed = failures.size();
        if (std::optional<Truth> truth = truthOf(folder, session.base, failures, regional)) {
            session.truth = std::move(*truth);
            open.push_back(std::move(session));
            continue;
        }
        if (failures.size() > failed)
            continue; // tried again at the next start
        // Nothing to finish: an empty reservation goes with the lock, a file with data stays.
        const QString reserved = folder.lookup(session.base + QStringLiteral(".txt"));
        if (plainFile(reserved) && QFileInfo(reserved).size() == 0)
            QFile::remove(reserved);
        session.lock->finish();
    }
    return open;
}

QMap<QString, QSet<QString>> disagreeingRows(const folder::View& folder,
                                             const std::vector<OpenSession>& sessions,
                                             const QString& sessionId) {
    QMap<QString, QSet<QString>> found;
    for (const OpenSession& session : sessions) {
        const Truth& truth = session.truth;
        if (!sessionId.isEmpty() && truth.sessionId != sessionId)
            continue;
        const QString status = csv::statusText(truth.session.status);
        const QString tasks = QString::number(
            truth.session.status == SessionStatus::Completed ? TaskCount : truth.session.tasksDone);
        for (auto from = session.rowsFrom.cbegin(); from != session.rowsFrom.cend(); ++from) {
            for (const TableRow& row :
                 rowsOf(folder.lookup(from.key()), from.key(), {truth.sessionId}, from.value())) {
                if ((!row.status.isEmpty() && row.status != status) ||
                    (!row.tasksDone.isEmpty() && row.tasksDone != tasks))
                    found[from.key()].insert(truth.sessionId);
            }
        }
    }
    return found;
}

QStringList repairStudyTables(const folder::View& folder,
                              const QMap<QString, QSet<QString>>& rowsToReplace, bool always) {
    QStringList said;
    const bool marked = plainFile(folder.lookup(TableCheckMark));
    std::unique_ptr<durable::FileLock> lock;
    for (int n = 1; n <= MaxStudyTables; ++n) {
        const QString name = schema::studyTableFileName(n);
        const QString table = folder.lookup(name);
        if (!durable::nameTaken(table))
            break;
        if (!plainFile(table))
            continue;
        const qint64 size = QFileInfo(table).size();
        bool look = always || marked || rowsToReplace.contains(name);
        if (!look && size > 0) {
            // The last line is the one a kill or a power cut during an append leaves cut.
            const std::optional<QByteArray> bytes =
                durable::readRegularFilePart(table, TailBytes, true);
            if (bytes) {
                const QByteArray& tail = *bytes;
                const qsizetype lastEnd = tail.lastIndexOf('\n', tail.size() - 2);
                const QStringList header = headerOf(table);
                const Result<QList<csv::Record>> last = csv::parse(tail.mid(lastEnd + 1));
                look = !tail.endsWith('\n') ||
                       (lastEnd >= 0 && (!last || last.value().size() != 1 ||
                                         last.value().first().fields.size() != header.size()));
            }
        }
        if (!look)
            continue;
        if (!lock) {
            lock = durable::FileLock::take(folder.lookup(StudyTableLockName), nullptr, LockWaitMs);
            if (!lock) {
                said << QStringLiteral("Таблица «%1» в папке «%2» не проверена: она занята "
                                       "другой копией программы.")
                            .arg(name, folder.text());
                break;
            }
        }
        const std::optional<QByteArray> read = durable::readRegularFile(table, MaxTableBytes);
        if (!read)
            continue;
        const QList<TableLine> lines = tableLines(*read);
        if (lines.isEmpty() || !lines.first().readable || !lines.first().ended ||
            !schema::isStudyTableHeader(lines.first().fields))
            continue; // not a table of ours
        const qsizetype width = lines.first().fields.size();
        const QSet<QString> replace = rowsToReplace.value(name);
        QByteArray kept;
        QByteArray aside;
        int damaged = 0;
        int replaced = 0;
        for (qsizetype k = 0; k < lines.size(); ++k) {
            const TableLine& line = lines.at(k);
            const QByteArray bytes = read->mid(line.begin, line.end - line.begin);
            const bool bad =
                k > 0 && (!line.ended || !line.readable || line.fields.size() != width);
            const bool stale = k > 0 && !bad && replace.contains(line.fields.first());
            if (!bad && !stale) {
                kept += bytes;
                continue;
            }
            aside += bytes;
            if (!line.ended)
                aside += "\r\n";
            ++(bad ? damaged : replaced);
        }
        if (damaged + replaced == 0)
            continue;
        QString asideName = name + QStringLiteral(".damaged-") + stampNow();
        for (int k = 2; durable::nameTaken(folder.lookup(asideName)); ++k)
            asideName = name + QStringLiteral(".damaged-") + stampNow() + u'-' + QString::number(k);
        // The lines are kept aside before they leave the table: a kill in between leaves them
        // twice, never nowhere.
        Result<> done = durable::replaceContents(folder.lookup(asideName), aside, folder.devices);
        if (done)
            done = durable::replaceContents(table, kept, folder.devices);
        if (!done) {
            said << QStringLiteral("Повреждённые строки таблицы «%1» в папке «%2» не убраны: %3.")
                        .arg(name, folder.text(), done.failure());
            continue;
        }
        if (damaged > 0)
            said << QStringLiteral("В таблице «%1» в папке «%2» были строки, оборванные или с "
                                   "неверным числом полей (%3): они перенесены в файл «%4», "
                                   "таблица продолжается с целой строки.")
                        .arg(name, folder.text())
                        .arg(damaged)
                        .arg(asideName);
        if (replaced > 0)
            said << QStringLiteral("В таблице «%1» в папке «%2» строки прерванных сеансов (%3) "
                                   "говорили больше, чем их файлы: они перенесены в файл «%4» и "
                                   "заменены верными.")
                        .arg(name, folder.text())
                        .arg(replaced)
                        .arg(asideName);
    }
    if (marked)
        QFile::remove(folder.lookup(TableCheckMark));
    if (lock)
        lock->finish();
    return said;
}

void removeLeftovers(const folder::View& folder, const durable::FolderNames& names) {
    // Only names this program makes: the temporary file of a replacement (".NAME.<hex>.tmp",
    // whatever NAME is), the folder probes, and an empty protocol that a session of a version
    // without lock files reserved and died (one with a lock goes with it).
    static const QRegularExpression temporary(QStringLiteral(R"(^\..+\.[0-9a-f]{12}\.tmp$)"));
    static const QRegularExpression probe(
        QStringLiteral(R"(^\.(delk-vzp5-probe|results\.csv\.probe)\.tmp$)"));
    static const QRegularExpression reservation(
        QStringLiteral(R"(^([0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}_.*)\.txt$)"));
    const QSet<QString> hidden(names.hidden.cbegin(), names.hidden.cend());
    for (const QString& name : names.hidden) {
        const bool ours = temporary.match(name).hasMatch();
        if ((!ours && !probe.match(name).hasMatch()) || !plainFile(folder.lookup(name)))
            continue;
        if (ours)
            durable::removeIfAbandoned(folder.lookup(name)); // one a live writer holds stays
        else
            QFile::remove(folder.lookup(name)); // whole, and of no use once written
    }
    // Only a protocol with no raw data beside it can be an empty reservation: the few of them
    // are looked at, not every session's.
    for (const QString& name : names.lonelyProtocols) {
        const QRegularExpressionMatch m = reservation.match(name);
        if (!m.hasMatch() || hidden.contains(SessionLock::fileName(m.captured(1))))
            continue;
        const QFileInfo info(folder.lookup(name));
        if (plainFile(info.filePath()) && info.size() == 0 &&
            info.lastModified().secsTo(QDateTime::currentDateTime()) > LeftoverAgeSeconds)
            QFile::remove(info.filePath());
    }
}

} // namespace vzp::recovery
