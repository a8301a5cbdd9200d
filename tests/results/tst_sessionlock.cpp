// SPDX-License-Identifier: GPL-3.0-or-later
// The lock each session keeps beside its files: its name, its note of where the row goes, and a
// link planted at its name.
#include "ResultsStore.h"
#include "SessionFixture.h"
#include "SessionLock.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace vzp;
using namespace vzp::storetest;

using TableLengths = QList<std::pair<QString, qint64>>;
using RowsFrom = QMap<QString, qint64>;
Q_DECLARE_METATYPE(std::optional<RowsFrom>)

class SessionLockTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void sessionOfALockName_data();
    void sessionOfALockName();
    void noteLeftBehindSaysWhereTheRowMayBe_data();
    void noteLeftBehindSaysWhereTheRowMayBe();
    void linkAtALockNameIsNeverFollowed();
};

void SessionLockTest::sessionOfALockName_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("session");
    QTest::newRow("a session's") << ".2026-12-22_10-15-30_A1.lock"
                                 << "2026-12-22_10-15-30_A1";
    QTest::newRow("a session under a second name") << ".2026-12-22_10-15-30_A1 (2).lock"
                                                   << "2026-12-22_10-15-30_A1 (2)";
    QTest::newRow("the study table's") << "results.csv.lock"
                                       << "";
    QTest::newRow("not hidden") << "2026-12-22_10-15-30_A1.lock"
                                << "";
    QTest::newRow("no start in the name") << ".A1.lock"
                                          << "";
}

void SessionLockTest::sessionOfALockName() {
    QFETCH(QString, fileName);
    QFETCH(QString, session);
    QCOMPARE(SessionLock::baseNameOf(fileName), session);
    if (!session.isEmpty())
        QCOMPARE(SessionLock::fileName(session), fileName);
}

void SessionLockTest::noteLeftBehindSaysWhereTheRowMayBe_data() {
    QTest::addColumn<int>("note"); // 0 none, 1 no rows yet, 2 the tables' lengths
    QTest::addColumn<std::optional<RowsFrom>>("noted");
    QTest::newRow("an older version's lock: every row is looked at")
        << 0 << std::optional<RowsFrom>();
    QTest::newRow("before the row: no table holds it") << 1 << std::optional<RowsFrom>(RowsFrom());
    QTest::newRow("while the row goes in: after each table's length")
        << 2
        << std::optional<RowsFrom>(RowsFrom{{QStringLiteral("results.csv"), 1234},
                                            {QStringLiteral("results-2.csv"), 56}});
}

void SessionLockTest::noteLeftBehindSaysWhereTheRowMayBe() {
    QFETCH(int, note);
    QFETCH(std::optional<RowsFrom>, noted);
    QTemporaryDir dir;
    const QString path =
        dir.filePath(SessionLock::fileName(QStringLiteral("2026-12-22_10-15-30_A1")));
    {
        const std::unique_ptr<SessionLock> lock = SessionLock::take(path);
        QVERIFY(lock);
        QVERIFY(lock->created());
        if (note == 1)
            QVERIFY(lock->noteNoRows().ok());
        if (note == 2)
            QVERIFY(lock->noteRowsFrom(TableLengths{{QStringLiteral("results.csv"), 1234},
                                                    {QStringLiteral("results-2.csv"), 56}})
                        .ok());
        // Held: no one else takes the session for a dead one's.
        QVERIFY(!SessionLock::take(path));
    } // let go without finishing, as a kill leaves it
    QVERIFY(QFileInfo::exists(path));
    const std::unique_ptr<SessionLock> found = SessionLock::take(path);
    QVERIFY(found);
    QVERIFY(!found->created());
    QCOMPARE(found->rowsNoted(), noted);
    found->finish();
    QVERIFY(!QFileInfo::exists(path));
}

// A lock is read and removed by its name: a link planted at a session's lock makes the session
// take the next name, and neither the link nor its target is touched, then or at a later start.
void SessionLockTest::linkAtALockNameIsNeverFollowed() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("outside.txt"));
    {
        QFile outside(target);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        // What a lock of a copy that died on this computer holds.
        outside.write(QByteArray::number(deadProcessId()) + "\nDELKVisualMemory\n" +
                      QSysInfo::machineHostName().toUtf8() + '\n');
    }
    const QByteArray outsideBytes = readAll(target);
    const QString folder = dir.filePath(QStringLiteral("results"));
    QVERIFY(QDir().mkpath(folder));
    const QString link = folder + QStringLiteral("/.2026-12-22_10-15-30_L1.lock");
    QVERIFY(QFile::link(target, link));
    const CompletedSession session = test::completedSession("L1", "Имя", test::russianSettings());
    {
        ResultsStore store(folder);
        QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
        QCOMPARE(QFileInfo(store.protocolFilePath()).fileName(),
                 QStringLiteral("2026-12-22_10-15-30_L1 (2).txt"));
        QVERIFY(store.finishSession(session).ok());
    }
    QVERIFY(ResultsStore(folder).finishInterruptedSessions().ok());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), outsideBytes);
}

QTEST_GUILESS_MAIN(SessionLockTest)
#include "tst_sessionlock.moc"
