// SPDX-License-Identifier: GPL-3.0-or-later
// A session killed at each of its syncs and renames in turn, each kill followed by the next
// start: every time, the folder's files must agree with each other — one row per session that
// says what its raw data and protocol say, nothing half made left behind, the description
// listing every table.
#include "CsvDialect.h"
#include "RawDataFile.h"
#include "ResultsStore.h"
#include "SessionFixture.h"
#include "StudyTableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace vzp;

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file, so callers see a
// missing file as one with no content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts line ends, so a last line cut off before its '\n' does not count: "a\nb" gives 1. A
// missing file gives 0.
int protocolLineCount(const QString& path) {
    return int(readAll(path).count('\n'));
}

// What one unkilled run reports, in the order the count file holds them. Both stay 0 when that
// file does not hold two numbers, and the test's minimum of 3 points then fails.
struct Counts {
    int syncs = 0;
    int renames = 0;
};

// Runs the session, killed at the point the environment names; a run without one counts.
QProcess::ExitStatus runSession(const QString& folder, const QString& ending, const QString& kind,
                                int point, Counts* counts = nullptr,
                                const QString& countFile = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment only, so the test's own syncs and renames, and those of the
    // recovery it runs, are neither counted nor killed.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VZP_KILL_SHIM));
    // The shim comes before the sanitizer's runtime in a sanitized build.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    // The kind is itself the name of the variable and the point its value, e.g.
    // VZP_KILL_AFTER_SYNC=3. An empty kind sets neither, and the session runs to its end.
    if (!kind.isEmpty())
        env.insert(kind, QString::number(point));
    if (counts)
        env.insert(QStringLiteral("VZP_KILL_COUNTS"), countFile);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(VZP_KILL_POINT_SESSION), {folder, ending});
    process.waitForFinished(60000);
    if (counts) {
        // Two numbers parted by one space, syncs first: "12 5" becomes 12 syncs and 5 renames.
        const QList<QByteArray> numbers = readAll(countFile).trimmed().split(' ');
        if (numbers.size() == 2)
            *counts = Counts{numbers.at(0).toInt(), numbers.at(1).toInt()};
    }
    // Tells a death by signal (CrashExit) from an exit of the program's own (NormalExit), whatever
    // its exit code.
    return process.exitStatus();
}

// What does not agree in the folder; empty when everything does.
QStringList disagreements(const QString& folder) {
    QStringList problems;
    const QDir dir(folder);
    // Lock and temporary files have names that start with a dot, so without Hidden the search for
    // leftovers would miss them.
    const QStringList all =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : all) {
        if (name.endsWith(QStringLiteral(".lock")) || name.endsWith(QStringLiteral(".tmp")) ||
            name.endsWith(QStringLiteral(".check")))
            problems << QStringLiteral("left behind: ") + name;
    }

    const QByteArray tableBytes = readAll(dir.filePath(QStringLiteral("results.csv")));
    // An empty or missing table passes here; a session with raw data is then reported below as
    // having no row.
    if (!tableBytes.isEmpty() && !tableBytes.endsWith("\r\n"))
        problems << QStringLiteral("the study table does not end with a line end");
    const Result<QList<csv::Record>> parsed = csv::parse(tableBytes);
    QMap<QString, QStringList> rows;
    const QStringList header = csv::studyTableHeader();
    if (parsed) {
        // The first record is the header, so rows start at the second.
        for (const csv::Record& record : parsed.value().mid(1)) {
            if (record.fields == QStringList{QString()})
                continue; // the end of the last line
            // Rows of another width are reported but not kept, because cell() takes a column's
            // place in the header as an index into the row.
            if (record.fields.size() != header.size()) {
                problems << QStringLiteral("a row of %1 fields").arg(record.fields.size());
                continue;
            }
            // Checked before the insert, which would replace the earlier row of the same session
            // id and hide the duplicate.
            if (rows.contains(record.fields.first()))
                problems << QStringLiteral("two rows for ") + record.fields.first();
            rows.insert(record.fields.first(), record.fields);
        }
    } else {
        problems << parsed.failure();
    }
    // Needs a row as wide as the header and a column the header has; an unknown name gives index
    // -1, which at() does not accept.
    auto cell = [&header](const QStringList& row, const char* column) {
        return row.at(header.indexOf(QLatin1String(column)));
    };

    // First direction, from raw data to table: each raw file must parse, be closed and match its
    // row in status and task count.
    for (const QString& name : dir.entryList({QStringLiteral("2026-*.csv")}, QDir::Files)) {
        const auto raw = csv::parseRawData(readAll(dir.filePath(name)));
        if (!raw) {
            problems << name + QStringLiteral(": ") + raw.failure();
            continue;
        }
        const QString protocol = QFileInfo(name).completeBaseName() + QStringLiteral(".txt");
        const int lines = protocolLineCount(dir.filePath(protocol));
        if (raw->status == SessionStatus::Running)
            problems << name + QStringLiteral(" is still marked incomplete");
        if (!rows.contains(raw->sessionId)) {
            problems << name + QStringLiteral(" has no row");
            continue;
        }
        const QStringList row = rows.value(raw->sessionId);
        if (cell(row, "status") != csv::statusText(raw->status) ||
            cell(row, "tasks_done") != QString::number(raw->tasksDone))
            problems << QStringLiteral("%1 says %2 with %3 tasks, its row %4 with %5")
                            .arg(name, csv::statusText(raw->status))
                            .arg(raw->tasksDone)
                            .arg(cell(row, "status"), cell(row, "tasks_done"));
        // A completed session has its whole protocol of 33 lines. Any other status allows at most
        // the 4 lines written before the first answer, so 5 or more would mean that the protocol
        // ran ahead of the raw data.
        if (raw->status == SessionStatus::Completed && lines != 33)
            problems << QStringLiteral("%1 is completed, its protocol has %2 lines")
                            .arg(name)
                            .arg(lines);
        if (raw->status != SessionStatus::Completed && lines > 4)
            problems << QStringLiteral("%1 is interrupted, its protocol has %2 lines")
                            .arg(name)
                            .arg(lines);
    }
    // Second direction, from table to files: a row may not claim more than the folder holds. A row
    // with 0 tasks may lack raw data, since a session killed before its first answer has only a
    // protocol.
    for (const QStringList& row : rows) {
        const QString protocol = cell(row, "protocol_file");
        const QString raw = QFileInfo(protocol).completeBaseName() + QStringLiteral(".csv");
        if (!protocol.isEmpty() && !QFileInfo::exists(dir.filePath(protocol)))
            problems << QStringLiteral("a row names the missing ") + protocol;
        if (cell(row, "tasks_done") != u"0" && !QFileInfo::exists(dir.filePath(raw)))
            problems << QStringLiteral("a row with tasks has no raw data ") + raw;
        if (cell(row, "status") == u"completed" && cell(row, "tasks_done") != u"5")
            problems << QStringLiteral("a completed row with fewer than 5 tasks");
    }
    // Third direction, protocols with no raw data beside them. These are right only for a session
    // stopped early: 1 to 4 lines and a row that names the file. An empty one is a reserved name
    // that recovery should have removed.
    for (const QString& name : dir.entryList({QStringLiteral("2026-*.txt")}, QDir::Files)) {
        const QString raw = QFileInfo(name).completeBaseName() + QStringLiteral(".csv");
        if (QFileInfo::exists(dir.filePath(raw)))
            continue;
        const int lines = protocolLineCount(dir.filePath(name));
        bool listed = false;
        for (const QStringList& row : rows)
            listed = listed || cell(row, "protocol_file") == name;
        if (lines == 0 || lines > 4 || !listed)
            problems << QStringLiteral("%1 (%2 lines) without raw data, listed: %3")
                            .arg(name)
                            .arg(lines)
                            .arg(listed);
    }
    QProcess validator;
    // Merged, so that the problem reported below carries the validator's errors as well as its
    // normal output.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("python3"), {QStringLiteral(VZP_VALIDATOR), folder});
    validator.waitForFinished(60000);
    if (validator.exitCode() != 0)
        problems << QStringLiteral("datapackage.json: ") + QString::fromUtf8(validator.readAll());
    return problems;
}

} // namespace

class KillPointsTest : public QObject {
    Q_OBJECT
private slots:
    void everyKillLeavesFilesThatAgree_data();
    void everyKillLeavesFilesThatAgree();
};

// Three endings by two kinds of kill give six rows, each with its own count of points.
void KillPointsTest::everyKillLeavesFilesThatAgree_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("kind");
    for (const char* ending : {"completed", "interrupted", "early"}) {
        for (const char* kind : {"VZP_KILL_AFTER_SYNC", "VZP_KILL_BEFORE_RENAME"})
            QTest::addRow("%s, %s", ending, kind)
                << QString::fromLatin1(ending) << QString::fromLatin1(kind);
    }
}

// One unkilled run counts the points, then each point gets a fresh copy of the same starting
// folder, so no kill builds on what an earlier one left.
void KillPointsTest::everyKillLeavesFilesThatAgree() {
    QFETCH(QString, ending);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // A folder that already holds a session, its table and its description.
    const QString earlier = dir.filePath(QStringLiteral("earlier"));
    {
        // The block ends the store's life before its folder is copied.
        const CompletedSession session =
            test::completedSession("E0", "Ранний", test::russianSettings());
        ResultsStore store(earlier);
        QVERIFY(store.finishSession(session).ok());
    }
    Counts counts;
    const QString whole = dir.filePath(QStringLiteral("whole"));
    QVERIFY(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), earlier, whole}) == 0);
    // Besides counting, this run shows that a session nobody kills leaves a folder that agrees;
    // otherwise a problem found later could not be laid to the kill.
    QCOMPARE(runSession(whole, ending, {}, 0, &counts, dir.filePath(QStringLiteral("counts"))),
             QProcess::NormalExit);
    QVERIFY2(disagreements(whole).isEmpty(), qPrintable(disagreements(whole).join(u'\n')));
    const int points = kind == u"VZP_KILL_AFTER_SYNC" ? counts.syncs : counts.renames;
    // With 0 points the loop below would not run and the test would pass without a single kill.
    QVERIFY2(points >= 3, qPrintable(QStringLiteral("%1 points").arg(points)));
    qInfo("%d points to kill at", points);

    // Points count from 1 up to and including the total: 7 syncs give the folders point-1 to
    // point-7.
    for (int point = 1; point <= points; ++point) {
        const QString folder = dir.filePath(QStringLiteral("point-%1").arg(point));
        QVERIFY(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), earlier, folder}) ==
                0);
        // A normal exit here would mean the point was never reached, and the checks below would
        // look at a session that was not killed.
        QCOMPARE(runSession(folder, ending, kind, point), QProcess::CrashExit);
        // The first start may finish a session or find none to finish, depending on the point, so
        // its count is not checked. The second must succeed and finish 0.
        for (int start = 1; start <= 2; ++start) {
            const Result<int> finished =
                ResultsStore(folder).finishInterruptedSessions(test::russianSettings());
            QVERIFY2(finished.ok(),
                     qPrintable(QStringLiteral("point %1: %2").arg(point).arg(finished.failure())));
            if (start == 2)
                QCOMPARE(finished.value(), 0); // nothing is finished twice
        }
        const QStringList problems = disagreements(folder);
        // A failed check leaves the function, so the first bad point ends this data row and the
        // message has to name it.
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("killed at point %1 of %2: %3")
                                                    .arg(point)
                                                    .arg(points)
                                                    .arg(problems.join(QStringLiteral("; ")))));
    }
}

QTEST_GUILESS_MAIN(KillPointsTest)
#include "tst_killpoints.moc"
