// SPDX-License-Identifier: GPL-3.0-or-later
// The next start's work on sessions a kill, a crash or a failed write left unfinished, through
// the store as the program runs it.
#include "AppSettings.h"
#include "CsvDialect.h"
#include "DurableFile.h"
#include "FailingDevice.h"
#include "QtTranslation.h"
#include "RawDataFile.h"
#include "Reprint.h"
#include "ResultsStore.h"
#include "SessionFixture.h"
#include "StoreTestSupport.h"
#include "StudyTableFile.h"
#include "XlsxExport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTranslator>
#include <QUuid>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace vzp;
using namespace vzp::storetest;

class RecoveryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void damagedStudyTableLineIsMovedAside_data();
    void damagedStudyTableLineIsMovedAside();
    void rowThatSaysMoreThanTheFilesIsReplaced();
    void interruptedSessionIsFinishedOnceAtNextStart();
    void finishedOffSessionCountsItsPhasesOffNominal();
    void interruptedRawDataReprintsWhatExisted();
    void leftoversOfAKillAreRemovedAtNextStart();
    void sessionKilledBeforeItsFirstAnswerIsFinishedAtNextStart_data();
    void sessionKilledBeforeItsFirstAnswerIsFinishedAtNextStart();
};

void RecoveryTest::damagedStudyTableLineIsMovedAside_data() {
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<bool>("rowAfter"); // another copy appended after the damage
    QTest::newRow("cut off by a power cut")
        << QByteArray("b2b0f1d2-0000-4000-8000-000000000001,X1,Cut") << false;
    QTest::newRow("a field short")
        << QByteArray("b2b0f1d2-0000-4000-8000-000000000002,X2\r\n") << false;
    QTest::newRow("cut off, with a later row after it")
        << QByteArray("b2b0f1d2-0000-4000-8000-000000000003,X3,Cu") << true;
}

// A study-table line without its line end or with the wrong number of fields is found at the
// next start, moved aside into results.csv.damaged-<time> with nothing else, and reported; the
// table goes on with whole lines only.
void RecoveryTest::damagedStudyTableLineIsMovedAside() {
    QFETCH(QByteArray, damage);
    QFETCH(bool, rowAfter);
    QTemporaryDir dir;
    const CompletedSession first = test::completedSession("T1", "Имя", test::russianSettings());
    QVERIFY(ResultsStore(dir.path()).finishSession(first).ok());
    const QString table = dir.filePath(QStringLiteral("results.csv"));
    const QByteArray good = readAll(table);
    {
        QFile file(table);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(damage), damage.size());
    }
    const CompletedSession later = test::completedSession(
        "T2", "Имя", test::russianSettings(), WallTime{2026, 12, 22, 12, 0, 0, 0, 3 * 3600});
    if (rowAfter)
        QVERIFY(ResultsStore(dir.path()).finishSession(later).ok());

    const Result<int> started = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY(!started.ok());
    QVERIFY2(started.failure().contains(QStringLiteral("перенесены в файл «results.csv.damaged-")),
             qPrintable(started.failure()));
    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral("results.csv.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QByteArray expectedAside = damage;
    if (!expectedAside.endsWith('\n'))
        expectedAside += "\r\n";
    QCOMPARE(readAll(dir.filePath(aside.first())), expectedAside);
    QVERIFY(readAll(table).startsWith(good));
    if (!rowAfter)
        QCOMPARE(readAll(table), good);
    // Nothing more to do at the start after.
    const Result<int> again = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY2(again.ok(), qPrintable(again.failure()));

    if (!rowAfter)
        QVERIFY(ResultsStore(dir.path()).finishSession(later).ok());
    const QList<csv::Record> records = tableRecords(csv::parse(readAll(table)));
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(2).fields.at(1), QStringLiteral("T2"));
    QVERIFY(QProcess::execute(QStringLiteral("python3"),
                              {QFINDTESTDATA("../app/validate_datapackage.py"), dir.path()}) == 0);
}

// An older version appended the row first: killed before its raw data's last write, it left a
// completed row beside raw data of four tasks. The next start moves that row aside and writes the
// one the files bear out; never a completed row for fewer than five tasks.
void RecoveryTest::rowThatSaysMoreThanTheFilesIsReplaced() {
    QTemporaryDir dir;
    const CompletedSession session = test::completedSession("O1", "Имя", test::russianSettings());
    QString rawPath;
    {
        ResultsStore killed(dir.path());
        QVERIFY(killed.beginSession(session.identity, test::firstLines(session.protocol, 4)).ok());
        for (int tasks = 1; tasks <= 4; ++tasks)
            QVERIFY(killed.saveProgress(runningSession(session, tasks)).ok());
        rawPath = killed.rawDataFilePath();
    }
    // Its lock as an older version wrote it: who held it, nothing about the rows.
    const QString lock =
        dir.filePath(u'.' + QFileInfo(rawPath).completeBaseName() + QStringLiteral(".lock"));
    {
        const QList<QByteArray> lines = readAll(lock).split('\n');
        QVERIFY(lines.size() > 3);
        QFile file(lock);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.mid(0, 3).join('\n') + '\n');
    }
    const auto raw = csv::parseRawData(readAll(rawPath));
    QVERIFY(raw.ok());
    const QByteArray overstated = csv::record(csv::studyTableFields(
        session, raw->sessionId, QFileInfo(rawPath).completeBaseName() + ".txt"));
    {
        QFile table(dir.filePath(QStringLiteral("results.csv")));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write(csv::ByteOrderMark + csv::record(csv::studyTableHeader()) + overstated);
    }

    const Result<int> started = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY(!started.ok());
    QVERIFY2(started.failure().contains(QStringLiteral("говорили больше, чем их файлы")),
             qPrintable(started.failure()));
    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral("results.csv.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readAll(dir.filePath(aside.first())), overstated);
    const QList<csv::Record> records =
        tableRecords(csv::parse(readAll(dir.filePath(QStringLiteral("results.csv")))));
    QCOMPARE(records.size(), 2);
    const QStringList header = csv::studyTableHeader();
    QCOMPARE(records.at(1).fields.at(0), raw->sessionId);
    QCOMPARE(records.at(1).fields.at(header.indexOf("status")), QStringLiteral("interrupted"));
    QCOMPARE(records.at(1).fields.at(header.indexOf("tasks_done")), QStringLiteral("4"));
    const Result<int> again = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY2(again.ok() && again.value() == 0, qPrintable(again.failure()));
}

void RecoveryTest::interruptedSessionIsFinishedOnceAtNextStart() {
    QTemporaryDir dir;
    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QString raw;
    {
        ResultsStore killed(dir.path());
        QVERIFY(killed.beginSession(session.identity, test::firstLines(session.protocol, 4)).ok());
        QVERIFY(killed.saveProgress(runningSession(session, 3)).ok());
        raw = killed.rawDataFilePath();
    } // killed during task 4: nothing more happens

    for (int run = 1; run <= 2; ++run) {
        ResultsStore next(dir.path());
        const Result<int> finished = next.finishInterruptedSessions();
        QVERIFY2(finished.ok(), qPrintable(finished.failure()));
        QCOMPARE(finished.value(), run == 1 ? 1 : 0);
    }
    const QList<csv::Record> records =
        tableRecords(csv::parse(readAll(dir.filePath("results.csv"))));
    QCOMPARE(records.size(), 2); // the header and one row, never two
    const QStringList header = csv::studyTableHeader();
    const QStringList row = records.at(1).fields;
    QCOMPARE(row.at(header.indexOf("status")), QStringLiteral("interrupted"));
    QCOMPARE(row.at(header.indexOf("tasks_done")), QStringLiteral("3"));
    QCOMPARE(row.at(header.indexOf("nplus_1")), QStringLiteral("7"));
    QCOMPARE(row.at(header.indexOf("num_4")), QString());
    QCOMPARE(row.at(header.indexOf("nplus_mean")), QString());
    QCOMPARE(row.at(header.indexOf("protocol_file")), QFileInfo(raw).completeBaseName() + ".txt");
    const auto parsed = csv::parseRawData(readAll(raw));
    QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
    QCOMPARE(parsed.value().status, SessionStatus::Interrupted);
    QCOMPARE(parsed.value().tasksDone, 3);
}

// The count comes from the onsets the raw data kept, where the session could not give it.
void RecoveryTest::finishedOffSessionCountsItsPhasesOffNominal() {
    QTemporaryDir dir;
    CompletedSession session = test::completedSession("K2", "Имя", test::russianSettings());
    for (int t = 0; t < 3; ++t) {
        PhaseMarks& phases = session.record.Phases[static_cast<std::size_t>(t)];
        phases.captionOnsetUs = 10'000'000LL * (t + 1);
        // Task 2 counted on a 75 Hz mode while the clock ticks at 60: 1250 ms, 75 frames.
        const std::int64_t captionUs = t == 1 ? 1'250'000 : 1'000'000;
        phases.exposureOnsetUs = phases.captionOnsetUs + captionUs;
        phases.answerOnsetUs = phases.exposureOnsetUs + 2'000'000;
        phases.captionFrame = 600 * (t + 1);
        phases.exposureFrame = phases.captionFrame + captionUs * 60 / 1'000'000;
        phases.answerFrame = phases.exposureFrame + 120;
        phases.onsetSource = OnsetSource::DisplayServer;
        phases.refreshHz = 60;
    }
    {
        ResultsStore killed(dir.path());
        QVERIFY(killed.beginSession(session.identity, test::firstLines(session.protocol, 4)).ok());
        QVERIFY(killed.saveProgress(runningSession(session, 3)).ok());
    } // killed during task 4
    const Result<int> finished = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY2(finished.ok(), qPrintable(finished.failure()));
    QCOMPARE(finished.value(), 1);
    const QList<csv::Record> records =
        tableRecords(csv::parse(readAll(dir.filePath("results.csv"))));
    QCOMPARE(records.size(), 2);
    const QStringList header = csv::studyTableHeader();
    QCOMPARE(records.at(1).fields.at(header.indexOf("off_nominal_phases")), QStringLiteral("1"));
}

void RecoveryTest::interruptedRawDataReprintsWhatExisted() {
    QTemporaryDir dir;
    const CompletedSession session = test::completedSession("K2", "Имя", test::russianSettings());
    ResultsStore store(dir.path());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 4)).ok());
    QVERIFY(store.saveProgress(runningSession(session, 3)).ok());
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QCOMPARE(reprint(store.rawDataFilePath(), test::russianSettings(), outStream, errStream), 0);
    outStream.flush();
    errStream.flush();
    // Blocks A and B, as the protocol file held them.
    QCOMPARE(out.toUtf8(), joined(test::firstLines(session.protocol, 4)));
    QVERIFY2(err.contains(QStringLiteral("прерван после 3")), qPrintable(err));
}

// A kill leaves the hidden file of a replacement, or the protocol's name reserved and still
// empty. The next start removes them, and only them: nothing of another copy that is running,
// nothing written in the last minutes, no link and nothing that is not named as ours.
void RecoveryTest::leftoversOfAKillAreRemovedAtNextStart() {
    QTemporaryDir dir;
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    auto plant = [&dir](const QString& name, const QByteArray& bytes, const QDateTime& when) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        QVERIFY(file.flush()); // or closing it would make it new again
        if (when.isValid())
            QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    const QString dead = QStringLiteral("2026-12-22_10-15-30_K1");
    const QString live = QStringLiteral("2026-12-22_10-20-00_K2");
    plant(u'.' + dead + QStringLiteral(".csv.0123456789ab.tmp"), "half a file", hourAgo);
    plant(u'.' + dead + QStringLiteral(".txt.a1b2c3d4e5f6.tmp"), "", hourAgo);
    plant(QStringLiteral(".datapackage.json.00112233aabb.tmp"), "{", hourAgo);
    plant(QStringLiteral(".delk-vzp5-probe.tmp"), "probe", hourAgo);
    plant(dead + QStringLiteral(".txt"), "", hourAgo);
    // However new, a temporary file nobody holds was left by a copy that died: the probes',
    // the description's, whatever file it was to replace.
    plant(QStringLiteral("..delk-vzp5-probe.tmp.0123456789ab.tmp"), "probe", {});
    plant(QStringLiteral("..results.csv.probe.tmp.ba9876543210.tmp"), "0", {});
    plant(QStringLiteral(".datapackage.json.abcdefabcdef.tmp"), "{", {});
    // What stays: a temporary file its writer still holds, a reservation a running copy holds,
    // a protocol with its lines, files not named as ours, and a link with an old target.
    plant(u'.' + dead + QStringLiteral(".csv.fedcba987654.tmp"), "being written", {});
    QFile writer(dir.filePath(u'.' + dead + QStringLiteral(".csv.fedcba987654.tmp")));
    QVERIFY(writer.open(QIODevice::ReadWrite));
#ifndef Q_OS_WIN
    QCOMPARE(::flock(writer.handle(), LOCK_EX | LOCK_NB), 0);
#endif
    plant(live + QStringLiteral(".txt"), "", hourAgo);
    plant(QStringLiteral("2026-12-22_09-00-00_K3.txt"), "Код: K3\n", hourAgo);
    plant(QStringLiteral("notes.txt"), "", hourAgo);
    plant(QStringLiteral(".notes.txt.tmp"), "", hourAgo);
    plant(QStringLiteral("target"), "", hourAgo);
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")),
                        dir.filePath(u'.' + live + QStringLiteral(".csv.0a0b0c0d0e0f.tmp"))));
    QLockFile running(dir.filePath(u'.' + live + QStringLiteral(".lock")));
    QVERIFY(running.tryLock(0));
    // A copy killed a moment ago: its lock names a process that is gone, so what it left goes
    // at once, however new; what holds data stays.
    const QString killed = QStringLiteral("2026-12-22_10-30-00_K4");
    {
        const QString lockPath = dir.filePath(u'.' + killed + QStringLiteral(".lock"));
        QByteArray lockBytes;
        {
            QLockFile mine(lockPath);
            QVERIFY(mine.tryLock(0));
            lockBytes = readAll(lockPath);
        }
        lockBytes = QByteArray::number(deadProcessId()) + lockBytes.mid(lockBytes.indexOf('\n'));
        plant(u'.' + killed + QStringLiteral(".lock"), lockBytes, {});
    }
    plant(u'.' + killed + QStringLiteral(".csv.00aa11bb22cc.tmp"), "half", {});
    plant(killed + QStringLiteral(".txt"), "", {});
    plant(killed + QStringLiteral(".csv"), "holds data", {});

    const Result<int> finished = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY2(finished.ok(), qPrintable(finished.failure()));
    QStringList names =
        QDir(dir.path())
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    QCOMPARE(names,
             QStringList({u'.' + dead + QStringLiteral(".csv.fedcba987654.tmp"),
                          u'.' + live + QStringLiteral(".csv.0a0b0c0d0e0f.tmp"),
                          u'.' + live + QStringLiteral(".lock"), QStringLiteral(".notes.txt.tmp"),
                          QStringLiteral("2026-12-22_09-00-00_K3.txt"),
                          live + QStringLiteral(".txt"), killed + QStringLiteral(".csv"),
                          QStringLiteral("notes.txt"), QStringLiteral("target")}));
}

void RecoveryTest::sessionKilledBeforeItsFirstAnswerIsFinishedAtNextStart_data() {
    QTest::addColumn<int>("protocolLines");
    QTest::addColumn<bool>("asWindowsWrites");
    QTest::newRow("killed on the practice screen") << 3 << false;
    QTest::newRow("killed during task 1") << 4 << false;
    // A folder a Windows copy wrote to: its byte order mark and line ends.
    QTest::newRow("Windows protocol, killed during task 1") << 4 << true;
}

// Before its first answer period a session has only its protocol. The next start lists it as
// interrupted with no task, once; a session that has its row, a whole protocol with no row (its
// raw data could not be written), a running copy's session and text that is not ours are left.
void RecoveryTest::sessionKilledBeforeItsFirstAnswerIsFinishedAtNextStart() {
    QFETCH(int, protocolLines);
    QFETCH(bool, asWindowsWrites);
    QTemporaryDir dir;
    const CompletedSession killed =
        test::completedSession("=E1", "Ранний Р.Р.  Имя: x", test::russianSettings());
    QString protocol;
    {
        ResultsStore store(dir.path());
        QVERIFY(store
                    .beginSession(killed.identity,
                                  test::firstLines(killed.protocol, std::size_t(protocolLines)))
                    .ok());
        protocol = store.protocolFilePath();
    }
    QByteArray written = joined(test::firstLines(killed.protocol, std::size_t(protocolLines)));
    QCOMPARE(readAll(protocol), written);
    if (asWindowsWrites) {
        QByteArray bytes = readAll(protocol);
        if (!bytes.startsWith("\xEF\xBB\xBF"))
            bytes = "\xEF\xBB\xBF" + bytes.replace("\r\n", "\n").replace("\n", "\r\n");
        QFile file(protocol);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        written = bytes;
    }
    const CompletedSession closed = test::completedSession(
        "E2", "Закрытый З.З.", test::russianSettings(), WallTime{2026, 12, 22, 11, 0, 0, 0, 0});
    {
        ResultsStore store(dir.path());
        QVERIFY(store.beginSession(closed.identity, test::firstLines(closed.protocol, 3)).ok());
        CompletedSession ended = closed;
        ended.status = SessionStatus::Interrupted;
        ended.tasksDone = 0;
        ended.record = SessionRecord{};
        QVERIFY(store.finishSession(ended).ok());
    }
    auto plant = [&dir](const QString& name, const ProtocolLines& lines) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (const std::string& line : lines)
            file.write(QByteArray::fromStdString(line) + '\n');
    };
    const CompletedSession other = test::completedSession("E3", "Другой", test::russianSettings());
    plant(QStringLiteral("2026-12-22_12-00-00_E3.txt"), other.protocol); // whole, no row
    plant(QStringLiteral("2026-12-22_12-30-00_E4.txt"), test::firstLines(other.protocol, 3));
    QLockFile running(dir.filePath(QStringLiteral(".2026-12-22_12-30-00_E4.lock")));
    QVERIFY(running.tryLock(0));
    plant(QStringLiteral("2026-12-22_13-00-00_E5.txt"),
          {"notes", "Код: E5  Имя: x  Дата ПФО: y", "E5"});

    for (int run = 1; run <= 2; ++run) {
        const Result<int> finished = ResultsStore(dir.path()).finishInterruptedSessions();
        QVERIFY2(finished.ok(), qPrintable(finished.failure()));
        QCOMPARE(finished.value(), run == 1 ? 1 : 0);
    }
    const QList<csv::Record> records =
        tableRecords(csv::parse(readAll(dir.filePath(QStringLiteral("results.csv")))));
    QCOMPARE(records.size(), 3); // the header, the closed session's row and the killed one's
    const QStringList header = csv::studyTableHeader();
    const QStringList row = records.at(2).fields;
    auto cell = [&](const char* column) { return row.at(header.indexOf(QLatin1String(column))); };
    QCOMPARE(cell("code"), QStringLiteral("'=E1"));
    QCOMPARE(cell("name"), QStringLiteral("Ранний Р.Р.  Имя: x"));
    const QDateTime start(QDate(2026, 12, 22), QTime(10, 15, 30));
    QCOMPARE(cell("session_start"),
             isoTime(WallTime{2026, 12, 22, 10, 15, 30, 0, start.offsetFromUtc()}));
    QCOMPARE(cell("status"), QStringLiteral("interrupted"));
    QCOMPARE(cell("tasks_done"), QStringLiteral("0"));
    QCOMPARE(cell("instruction_s"), QString());
    QCOMPARE(cell("num_1"), QString());
    QCOMPARE(cell("protocol_file"), QFileInfo(protocol).fileName());
    QVERIFY(!QUuid::fromString(cell("session_id")).isNull());
    // The closed session's row has no instruction time either: it never reached the test.
    QCOMPARE(records.at(1).fields.at(header.indexOf(QStringLiteral("instruction_s"))), QString());
    QCOMPARE(records.at(1).fields.at(header.indexOf(QStringLiteral("tasks_done"))),
             QStringLiteral("0"));
    // The protocol itself is left as it was.
    QCOMPARE(readAll(protocol), written);
    QVERIFY(QProcess::execute(QStringLiteral("python3"),
                              {QFINDTESTDATA("../app/validate_datapackage.py"), dir.path()}) == 0);
}

QTEST_GUILESS_MAIN(RecoveryTest)
#include "tst_recovery.moc"
