// SPDX-License-Identifier: GPL-3.0-or-later
// What datapackage.json lists of a results folder, and that writing it cannot be redirected.
#include "Columns.h"
#include "CsvDialect.h"
#include "DataPackage.h"
#include "RawDataFile.h"
#include "ResultsStore.h"
#include "SessionFixture.h"
#include "StudyTableFile.h"
#include "WallTimeText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace vzp;

namespace {

// True only if all bytes were written. An existing file is emptied first.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives an empty array both for an empty file and for one that cannot be opened. The callers
// expect content, so either case fails their checks.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Describes the folder as it is now and returns the list of resources from the JSON. A missing key
// or text that does not parse gives an empty array, so the callers check its size before they look
// inside.
QJsonArray resources(const QString& folder) {
    return QJsonDocument::fromJson(
               schema::dataPackage(schema::tableFilesIn(folder), QDateTime::currentDateTime()))
        .object()
        .value(QStringLiteral("resources"))
        .toArray();
}

// Keeps the order of the fields, since a description must follow the table column by column.
QStringList fieldNames(const QJsonObject& resource) {
    QStringList names;
    for (const QJsonValue& field : resource.value(QStringLiteral("schema"))
                                       .toObject()
                                       .value(QStringLiteral("fields"))
                                       .toArray())
        names << field.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace

// These tests look at the description from three sides: which files of a folder get into it, how
// each table's columns are described, and how the description file itself is written and extended.
// Most build a small folder, produce the JSON through schema and read it back with the helpers
// above. Two go without a folder and check only names and column texts.
class ResultsSchemaTest : public QObject {
    Q_OBJECT
private slots:
    void olderStudyTableIsDescribedByItsOwnHeader();
    void studyTableNames_data();
    void studyTableNames();
    void onlyTheProgramsOwnTablesAreListed();
    void plantedLinkIsNotWrittenThrough();
    void perTaskTextsNameTheirTask();
    void descriptionStaysSmallAndIsNotRebuiltFromTheFolder();
};

// Columns are only ever added at the end: a table with fewer keeps its header and is described
// as it is, column by column.
void ResultsSchemaTest::olderStudyTableIsDescribedByItsOwnHeader() {
    QTemporaryDir dir;
    // The first six columns stand for a table from before the later ones were added. The result
    // must list these six and not today's full header.
    const QStringList shorter = csv::studyTableHeader().mid(0, 6);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("results.csv")),
                      csv::ByteOrderMark + csv::record(shorter)));
    const QJsonArray listed = resources(dir.path());
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("results.csv"));
    QCOMPARE(fieldNames(listed.at(0).toObject()), shorter);
}

void ResultsSchemaTest::studyTableNames_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("number");
    QTest::newRow("the study table") << "results.csv" << 1;
    QTest::newRow("the one beside an older table") << "results-2.csv" << 2;
    QTest::newRow("a later one") << "results-17.csv" << 17;
    QTest::newRow("results-1 would be a second results.csv") << "results-1.csv" << 0;
    QTest::newRow("a leading zero") << "results-02.csv" << 0;
    QTest::newRow("a session whose code is results") << "2026-12-22_10-15-30_results.csv" << 0;
    QTest::newRow("another word") << "results-old.csv" << 0;
}

void ResultsSchemaTest::studyTableNames() {
    QFETCH(QString, fileName);
    QFETCH(int, number);
    // Checked in both directions: 17 comes from results-17.csv and must lead back to it. This is
    // why results-02.csv is turned down, as 2 would lead back to results-2.csv.
    QCOMPARE(schema::studyTableNumber(fileName), number);
    if (number > 0)
        QCOMPARE(schema::studyTableFileName(number), fileName);
}

// One real raw data file among things that resemble one. Its plain name, a.csv, shows that the
// header decides and not the name, and results.csv with foreign columns is left out for the same
// reason.
void ResultsSchemaTest::onlyTheProgramsOwnTablesAreListed() {
    QTemporaryDir dir;
    const CompletedSession session = test::completedSession("K1", "Имя", RegionalSettings{});
    const QByteArray raw = csv::rawData(session, QStringLiteral("id"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("a.csv")), raw));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("other.csv")), "x,y\r\n1,2\r\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("results.csv")), "not,ours\r\n"));
    // The link points to the very file that is listed, so its content would pass. It must be left
    // out because it is a link.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("a.csv")),
                        dir.filePath(QStringLiteral("link.csv"))));
    // A folder whose name ends in .csv must not be taken for a table.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.csv")));
    const QJsonArray listed = resources(dir.path());
    QCOMPARE(listed.size(), 1);
    // The raw data files are the parts of one resource; here there is one.
    QCOMPARE(listed.at(0).toObject().value(QStringLiteral("path")).toArray(),
             QJsonArray{QStringLiteral("a.csv")});
    QCOMPARE(fieldNames(listed.at(0).toObject()), csv::rawDataHeader());
}

// The place of datapackage.json is taken by a link to a file outside the results folder. Saving
// must leave that file as it was and say which file could not be written.
void ResultsSchemaTest::plantedLinkIsNotWrittenThrough() {
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, "keep"));
    const QString folder = dir.filePath(QStringLiteral("results"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(outside, QDir(folder).filePath(QStringLiteral("datapackage.json"))));

    const CompletedSession session = test::completedSession("K1", "Имя", RegionalSettings{});
    ResultsStore store(folder);
    const Result<> saved = store.finishSession(session);
    // The call reports a failure although the session's data is on disk, so a failure from
    // finishSession does not mean that the session was lost.
    QVERIFY(!saved);
    QVERIFY2(saved.failure().contains(QStringLiteral("datapackage.json")),
             qPrintable(saved.failure()));
    QCOMPARE(readAll(outside), QByteArray("keep"));
    // The session's own files are saved all the same.
    QVERIFY(!store.rawDataFilePath().isEmpty());
    QVERIFY(QFileInfo::exists(store.studyTableFilePath()));
}

// The codebook and the descriptor are read by people: a column repeated per task must say which
// task, in its name and in every text, never a placeholder.
void ResultsSchemaTest::perTaskTextsNameTheirTask() {
    // Goes through the columns of both kinds of table. The percent sign marks a place for
    // QString::arg, so one left in a text means that the task number was not put in.
    for (const schema::Column& c : schema::rawDataColumns() + schema::studyTableColumns()) {
        for (const QString& text : {c.name, c.description, c.emptyMeans})
            QVERIFY2(!text.contains(u'%'), qPrintable(c.name + QStringLiteral(": ") + text));
    }
    const QList<schema::Column> table = schema::studyTableColumns();
    const auto time3 = std::find_if(table.begin(), table.end(),
                                    [](const schema::Column& c) { return c.name == u"time_3_s"; });
    QVERIFY(time3 != table.end());
    // One text is pinned word for word, because the search for percent signs would not notice a
    // wrong task number.
    QCOMPARE(time3->emptyMeans, QStringLiteral("the session was interrupted before task 3 ended"));
}

// Every raw data file is one part of one resource: at 10,000 sessions the description is well
// under a megabyte, and a session's end adds its file to it without reading the other files.
void ResultsSchemaTest::descriptionStaysSmallAndIsNotRebuiltFromTheFolder() {
    QTemporaryDir dir;
    // The list is made in memory, without files. The study table has the flag true and the number
    // 1; the raw data files below have false and 0.
    QList<schema::TableFile> files{
        {QStringLiteral("results.csv"), csv::studyTableHeader(), true, 1}};
    for (int k = 0; k < 10000; ++k) {
        // Spreads the sessions over two years. For k = 4999 this gives 13 January 2026, 17:19:13.
        // Days stop at 25, so each date exists in any month, and k in the file name keeps the
        // names apart even where times repeat.
        const WallTime start{2026 + k / 5000,
                             1 + (k / 400) % 12,
                             1 + (k / 16) % 25,
                             8 + k % 10,
                             k % 60,
                             (k * 7) % 60,
                             0,
                             3 * 3600};
        files.append({fileNameStamp(start) + QStringLiteral("_Код-%1.csv").arg(k),
                      csv::rawDataHeader(), false, 0});
    }
    const QByteArray package = schema::dataPackage(files, QDateTime::currentDateTime());
    // 1,048,576 bytes for 10,000 files leave about 104 bytes for each, enough for a name but not
    // for a column list of its own.
    QVERIFY2(package.size() < 1024 * 1024, qPrintable(QString::number(package.size())));
    qInfo("%lld bytes for 10000 sessions", static_cast<long long>(package.size()));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("datapackage.json")), package));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("results.csv")),
                      csv::ByteOrderMark + csv::record(csv::studyTableHeader())));

    // The 10,000 files listed are not in the folder: a rebuild from the folder would drop them.
    const CompletedSession session = test::completedSession("N1", "Имя", RegionalSettings{});
    QVERIFY(writeFile(dir.filePath(QStringLiteral("new.csv")),
                      csv::rawData(session, QStringLiteral("id"))));
    const Result<> described =
        schema::describeInDataPackage(dir.path(), {QStringLiteral("new.csv")}, dir.path());
    QVERIFY2(described.ok(), qPrintable(described.failure()));
    const QJsonArray listed =
        QJsonDocument::fromJson(readAll(dir.filePath(QStringLiteral("datapackage.json"))))
            .object()
            .value(QStringLiteral("resources"))
            .toArray();
    // The study table comes first and the raw data second, which the index 1 below relies on.
    QCOMPARE(listed.size(), 2);
    const QJsonArray raw = listed.at(1).toObject().value(QStringLiteral("path")).toArray();
    // The 10,000 names from the existing description and the new one. A rebuild would give a
    // single name here.
    QCOMPARE(raw.size(), 10001);
    QVERIFY(raw.contains(QStringLiteral("new.csv")));
}

QTEST_GUILESS_MAIN(ResultsSchemaTest)
#include "tst_resultsschema.moc"
