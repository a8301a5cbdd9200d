// SPDX-License-Identifier: GPL-3.0-or-later
// Reprint: the saved protocol made again from raw data, and every kind of file it refuses.
#include "CsvDialect.h"
#include "DataPackage.h"
#include "RawDataFile.h"
#include "Reprint.h"
#include "ResultsStore.h"
#include "SessionFixture.h"
#include "StudyTableFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace vzp;

namespace {

// The outcome of one reprint call. The code starts at -1, a value that equals neither of the codes
// tested for, 0 for a printed protocol and 2 for a refusal.
struct Printed {
    int code = -1;
    QString out;
    QString err;
};

// Calls reprint inside the test process and collects both of its text outputs, so that a test can
// compare them as strings. Tests that could hang on their input start a separate program instead.
Printed runReprint(const QString& path, const RegionalSettings& regional) {
    Printed printed;
    QTextStream out(&printed.out);
    QTextStream err(&printed.err);
    printed.code = reprint(path, regional, out, err);
    // The streams write into the strings of printed through pointers and are destroyed only after
    // the return value is made, so their text is pushed out first.
    out.flush();
    err.flush();
    return printed;
}

// A refused file prints nothing and names the file, the line and why.
void expectRefusedAt(const QString& path, int line, const QString& reason) {
    // A failed QCOMPARE or QVERIFY2 returns from this helper only, not from the test that called
    // it, so both callers make it their last statement.
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.code, 2);
    QCOMPARE(printed.out, QString());
    // The message must begin with the place, for example «/tmp/x/raw.csv», строка 12. The reason
    // may stand anywhere after it.
    const QString where = QStringLiteral("«%1», строка %2: ").arg(path).arg(line);
    QVERIFY2(printed.err.startsWith(where), qPrintable(printed.err));
    QVERIFY2(printed.err.contains(reason), qPrintable(printed.err));
}

// Ends each line with a line feed, the last one too. A protocol of 33 lines therefore holds 33
// line feeds, and splitting it again gives a 34th, empty entry.
QString joined(const ProtocolLines& lines) {
    QString text;
    for (const std::string& line : lines)
        text += QString::fromStdString(line) + u'\n';
    return text;
}

// True only if every byte was accepted, so a short write counts as a failure. Opening with
// WriteOnly empties an existing file, which lets a test write the same path twice. The file is
// closed when the function returns, before the caller has it read.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The first line that differs, so that a failure shows where.
QByteArray firstDifference(const QString& actual, const QString& expected) {
    const QStringList a = actual.split(u'\n');
    const QStringList e = expected.split(u'\n');
    for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i) {
        const QString x = a.value(i, QStringLiteral("<none>"));
        const QString y = e.value(i, QStringLiteral("<none>"));
        // Both texts are put in by a single arg call. With two calls, a %3 inside the first text
        // would be taken for the place of the second.
        if (x != y)
            return QStringLiteral("line %1:\n  got  «%2»\n  want «%3»")
                .arg(i + 1)
                .arg(x, y)
                .toUtf8();
    }
    return {};
}

// The good raw data file with one column set to text on lines first..last (1 = header).
QByteArray withColumn(int first, int last, int column, const QString& text) {
    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QStringList lines = QString::fromUtf8(csv::rawData(session, QStringLiteral("id")))
                            .split(QStringLiteral("\r\n"));
    for (int line = first; line <= last; ++line) {
        // Splitting at each comma finds the right columns only because this session's code and
        // name hold no comma, which would be quoted in the file. Another session here would need a
        // real CSV reader.
        QStringList fields = lines.at(line - 1).split(u',');
        fields[column] = text;
        lines[line - 1] = fields.join(u',');
    }
    return lines.join(QStringLiteral("\r\n")).toUtf8();
}

} // namespace

// Most tests take the session made by test::completedSession, turn it into raw data with
// csv::rawData, change some cells or columns, write the bytes to a temporary folder and run
// reprint on them. A file that must be accepted is held against session.protocol; one that must be
// refused has to give code 2 and a message. Qt Test finds the tests through the private slots, and
// a slot with the suffix _data fills the table for the slot of the same name.
class ReprintTest : public QObject {
    Q_OBJECT

private slots:
    void reprintMakesTheSavedProtocol_data();
    void reprintMakesTheSavedProtocol();
    void otherRegionalSettingsChangeOnlyTheirParts();
    void badFileNamesFileAndLine_data();
    void badFileNamesFileAndLine();
    void missingFileIsNamed();
    void impossibleValuesAreRefused_data();
    void impossibleValuesAreRefused();
    void valuesAtTheLimitsArePrinted_data();
    void valuesAtTheLimitsArePrinted();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void fileOverTheSizeLimitIsRefused();
    void olderFilesStillReprint();
    void filesWithoutOnsetsStillReprint();
    void filesWithoutTheScreenStillReprint();
    void filesBeforeTheOffNominalFlagStillReprint();
    void fileWrittenBeforeTheOnsetsReprints();
    void textsAsTheWorkbookShowsThemReprint();
};

// Codes and names that are hard to carry through a CSV file unchanged. Both appear in the
// protocol's second line, so a text altered on the way shows up there.
void ReprintTest::reprintMakesTheSavedProtocol_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("russian");
    QTest::newRow("Russian settings") << "К-12 7"
                                      << " Петрова Анна " << true;
    QTest::newRow("12-hour settings") << "A-1"
                                      << "Smith J." << false;
    // The comma and the quotes force quoting in the raw data, and the reader has to undo it.
    QTest::newRow("comma and quotes in the name") << "x,y"
                                                  << "О'Нил, \"Джон\"" << true;
    // A code that starts like a formula is written with an apostrophe before it, which must be
    // gone again in the protocol. The name brings an apostrophe of its own, and that one must
    // stay.
    QTest::newRow("formula-like code comes back verbatim") << "=SUM(A1)"
                                                           << "'quoted" << true;
    QTest::newRow("single blank code") << " "
                                       << "Имя" << true;
    QTest::newRow("formula after a semicolon or a tab") << "x;=1+1;"
                                                        << "Имя\t=2  " << true;
    QTest::newRow("blanks before a formula") << "  @x"
                                             << "Петров -2+3" << true;
}

// Saves a session through ResultsStore and reprints it from the raw data file the store wrote. The
// same regional settings serve for the session and the reprint, since the raw data alone does not
// fix how dates and decimals look.
void ReprintTest::reprintMakesTheSavedProtocol() {
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(bool, russian);
    const RegionalSettings regional = russian ? test::russianSettings() : test::americanSettings();
    const CompletedSession session =
        test::completedSession(code.toStdString(), name.toStdString(), regional);
    QTemporaryDir dir;
    ResultsStore store(dir.path());
    // The store goes through the same steps as in a session: it begins with the first three
    // protocol lines and finishes with the whole session.
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    QVERIFY(store.finishSession(session).ok());

    QFile saved(store.protocolFilePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString onDisk = QString::fromUtf8(saved.readAll());

    const Printed printed = runReprint(store.rawDataFilePath(), regional);
    // The error text is compared before the code, so that an unexpected refusal shows its message
    // and not just the number 2. The other tests that expect a protocol do the same.
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QVERIFY2(printed.out == onDisk, firstDifference(printed.out, onDisk).constData());
    // Together with the comparison before it, this ties three texts to each other: the reprint,
    // the file on disk and the protocol in memory.
    QCOMPARE(printed.out, joined(session.protocol));
}

// The session was made with Russian settings and is printed with American ones. The date and the
// decimals must follow the settings passed to reprint, and the rest must stay as it was.
void ReprintTest::otherRegionalSettingsChangeOnlyTheirParts() {
    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.csv"));
    QVERIFY(writeFile(path, csv::rawData(session, QStringLiteral("id"))));

    const Printed printed = runReprint(path, test::americanSettings());
    QCOMPARE(printed.code, 0);
    const QStringList lines = printed.out.split(u'\n');
    QCOMPARE(lines.at(1), QStringLiteral("Код: K1  Имя: Имя  Дата ПФО: 12/22/2026 10:15:30 AM"));
    QCOMPARE(lines.at(7), QStringLiteral("N[+] : Mean = 4.0,  SD = 4.1,  V = 102%"));
    // Entries 11 to 32, which are the twelfth to the last of the 33 lines, must equal the Russian
    // protocol exactly.
    QCOMPARE(lines.mid(11, 22), joined(session.protocol).split(u'\n').mid(11, 22));
}

// One fault for each row of the table. Columns are counted from 0, so 8 is answer and 9 is
// key_recalled.
void ReprintTest::badFileNamesFileAndLine_data() {
    // Edits of a good raw data file: the line (1 = header), the column (-1: the whole line),
    // the new text (an empty whole line removes it); then where the error must point.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errorLine");
    QTest::addColumn<QString>("reason");
    // Task t, position p is on line 1 + 9 (t - 1) + p.
    QTest::newRow("foreign header") << 1 << -1 << "a,b,c" << 1 << "заголовок";
    QTest::newRow("answer above 99") << 12 << 8 << "100" << 12 << "«100» в столбце answer";
    QTest::newRow("answer not a number") << 12 << 8 << "1x" << 12 << "«1x» в столбце answer";
    QTest::newRow("negative answer") << 12 << 8 << "-5" << 12 << "«-5» в столбце answer";
    QTest::newRow("task out of range") << 30 << 5 << "6" << 30 << "«6» в столбце task";
    QTest::newRow("position out of range") << 30 << 6 << "0" << 30 << "«0» в столбце position";
    QTest::newRow("row given twice") << 3 << 6 << "1" << 3 << "уже были в строке 2";
    QTest::newRow("row missing") << 46 << -1 << "" << 45 << "задания 5, позиции 9";
    QTest::newRow("too few columns") << 20 << -1 << "1,2,3" << 20 << "3 полей вместо 33";
    QTest::newRow("key not the test's") << 7 << 7 << "58" << 7 << "в столбце key";
    QTest::newRow("mark that the answers contradict") << 2 << 9 << "-" << 2 << "отметка «-»";
    QTest::newRow("unknown mark") << 2 << 9 << "x" << 2 << "«x» в столбце key_recalled";
    QTest::newRow("code differs within the session") << 40 << 1 << "other" << 40 << "данные сеанса";
    QTest::newRow("answer time differs within a task") << 10 << 10 << "5.017" << 10 << "задания 1";
    QTest::newRow("answer time without milliseconds") << 2 << 10 << "5" << 2 << "answer_time_s";
    QTest::newRow("impossible date")
        << 2 << 3 << "2026-02-30T10:15:30.250+03:00" << 2 << "session_start";
    QTest::newRow("unclosed quote") << 25 << 2 << "\"Имя" << 25 << "кавычка не закрыта";
    QTest::newRow("empty file") << 0 << -1 << "" << 1 << "заголовок";
}

void ReprintTest::badFileNamesFileAndLine() {
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, errorLine);
    QFETCH(QString, reason);

    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QStringList lines = QString::fromUtf8(csv::rawData(session, QStringLiteral("id")))
                            .split(QStringLiteral("\r\n"));
    // Checks the shape of the file first, so that the line numbers in the table mean what they
    // say.
    QCOMPARE(lines.size(), 47); // header, 45 rows, and the empty rest after the last line end
    // This case has to come first, since the others use line - 1 as an index and would reach -1.
    if (line == 0) {
        lines.clear();
    } else if (column < 0 && text.isEmpty()) {
        lines.removeAt(line - 1);
    } else if (column < 0) {
        lines[line - 1] = text;
    } else {
        QStringList fields = lines.at(line - 1).split(u',');
        // The text goes in as it is, without CSV quoting. That is how a lone quote gets into the
        // file.
        fields[column] = text;
        lines[line - 1] = fields.join(u',');
    }
    QTemporaryDir dir;
    // A Cyrillic file name also checks that the path comes back unharmed in the message.
    const QString path = dir.filePath(QStringLiteral("данные.csv"));
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));

    expectRefusedAt(path, errorLine, reason);
}

// A file that cannot be opened has no line to name, so the message has a form of its own and
// expectRefusedAt does not fit.
void ReprintTest::missingFileIsNamed() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("нет.csv"));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.code, 2);
    QVERIFY2(printed.err.startsWith(QStringLiteral("Не удалось открыть файл «%1»").arg(path)),
             qPrintable(printed.err));
}

// Each value here is well formed but cannot be true. It is set in all rows of its task or session,
// because a change in a single row would already be refused for disagreeing with the others. The
// error is expected at the first of the changed lines.
void ReprintTest::impossibleValuesAreRefused_data() {
    // Task t is on lines 2 + 9 (t - 1) to 10 + 9 (t - 1); session columns are on lines 2 to 46.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errorLine");
    QTest::addColumn<QString>("reason");
    QTest::newRow("answer time of 7 s") << 11 << 19 << 10 << "7.000" << 11 << "answer_time_s";
    // One millisecond over the limit. The same column with 5.500 is accepted in
    // valuesAtTheLimitsArePrinted.
    QTest::newRow("answer time just past the tolerance")
        << 2 << 10 << 10 << "5.501" << 2 << "не более 5.500 с";
    QTest::newRow("answer time of a trillion seconds")
        << 38 << 46 << 10 << "999999999999.000" << 38 << "answer_time_s невозможно";
    QTest::newRow("negative answer time") << 2 << 10 << 10 << "-1.000" << 2 << "answer_time_s";
    QTest::newRow("negative caption") << 2 << 10 << 11 << "-1" << 2 << "caption_ms";
    QTest::newRow("negative exposure") << 20 << 28 << 12 << "-2002" << 20 << "exposure_ms";
    QTest::newRow("negative answer period")
        << 2 << 10 << 13 << "-5016" << 2 << "отрицательная длительность";
    QTest::newRow("answer period of 7 s") << 2 << 10 << 13 << "7000" << 2 << "answer_period_ms";
    QTest::newRow("end before start")
        << 2 << 46 << 4 << "2026-12-22T10:15:29.999+03:00" << 2 << "раньше его начала";
    // 11:15:31 at +05:00 is 09:15:31 at +03:00. Its digits look later than the start at 10:15:30,
    // yet the moment is about an hour earlier, so the times must be compared as moments and not as
    // text.
    QTest::newRow("end before start, told in another offset")
        << 2 << 46 << 4 << "2026-12-22T11:15:31.000+05:00" << 2 << "раньше его начала";
    QTest::newRow("total shorter than the instruction")
        << 2 << 46 << 15 << "12.499" << 2 << "меньше времени инструкции";
    // Unlike 12.499 in the row before, 13.000 is not below the instruction time, so here the
    // refusal has to come from comparing an answer time with the total.
    QTest::newRow("answer longer than the whole test")
        << 2 << 46 << 15 << "13.000" << 2 << "больше времени всего теста";
    QTest::newRow("negative total") << 2 << 46 << 15 << "-90.000" << 2 << "total_s";
    QTest::newRow("negative instruction") << 2 << 46 << 14 << "-1.000" << 2 << "instruction_s";
}

void ReprintTest::impossibleValuesAreRefused() {
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, errorLine);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.csv"));
    QVERIFY(writeFile(path, withColumn(first, last, column, text)));

    expectRefusedAt(path, errorLine, reason);
}

// The accepted side of the limits tested in impossibleValuesAreRefused: 5.500 s and 5500 ms pass,
// where 5.501 s and 7000 ms do not.
void ReprintTest::valuesAtTheLimitsArePrinted_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::newRow("answer time at the tolerance") << 2 << 10 << 10 << "5.500";
    QTest::newRow("answer time zero") << 11 << 19 << 10 << "0.000";
    QTest::newRow("answer period at the tolerance") << 2 << 10 << 13 << "5500";
    // 09:16:00 at +02:00 is 10:16:00 at +03:00, after the start at 10:15:30, although its digits
    // are smaller.
    QTest::newRow("end in another offset, after the start")
        << 2 << 46 << 4 << "2026-12-22T09:16:00.000+02:00";
}

void ReprintTest::valuesAtTheLimitsArePrinted() {
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, column);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.csv"));
    QVERIFY(writeFile(path, withColumn(first, last, column, text)));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    // The changed values may alter the text, so it is not compared with the session's protocol.
    // The count of line ends shows that all 33 lines were printed.
    QCOMPARE(printed.out.count(u'\n'), 33);
}

// The two device paths are used as they stand. The words fifo, folder and link tell the test what
// to create in its temporary folder.
void ReprintTest::onlyRegularFilesAreRead_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("endless zeros") << "/dev/zero";
    QTest::newRow("endless random bytes") << "/dev/urandom";
    QTest::newRow("named pipe without a writer") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to a device") << "link";
}

void ReprintTest::onlyRegularFilesAreRead() {
    QFETCH(QString, path);
    QTemporaryDir dir;
    if (path == u"fifo") {
        path = dir.filePath(QStringLiteral("raw.csv"));
        // Opening a named pipe for reading normally waits until someone opens it for writing,
        // which nobody does here. The program has to find out what the path is without waiting on
        // it.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (path == u"folder") {
        path = dir.path();
    } else if (path == u"link") {
        path = dir.filePath(QStringLiteral("raw.csv"));
        // The link carries the name of an ordinary raw data file, so neither the name nor its
        // extension can tell what lies behind it.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    }
    // As a user runs it, in a process of its own: a read that never ends fails the test instead
    // of hanging it.
    QProcess program;
    program.start(QStringLiteral(VZP_TERMINAL_PROBE), {QStringLiteral("--reprint"), path});
    QVERIFY(program.waitForStarted());
    // The limit is 60 seconds, given in milliseconds. On a timeout the process is killed and
    // waited for, so that it does not outlive the test.
    if (!program.waitForFinished(60'000)) {
        program.kill();
        program.waitForFinished();
        QFAIL("--reprint did not end");
    }
    // Checked before the exit code, which means something only if the process ended by itself and
    // did not crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("«%1»").arg(path)), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("не файл исходных данных")), qPrintable(err));
}

// A good file followed by 5 × 1024 × 1024 = 5,242,880 line feeds. Since it begins with valid rows,
// the message has to speak of the size and not of a bad row.
void ReprintTest::fileOverTheSizeLimitIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.csv"));
    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QByteArray big = csv::rawData(session, QStringLiteral("id"));
    big += QByteArray(5 * 1024 * 1024, '\n');
    QVERIFY(writeFile(path, big));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.code, 2);
    QVERIFY2(printed.err.contains(QStringLiteral("слишком большой")), qPrintable(printed.err));
}

// Files written before no answer became an empty cell, before the mark column got its name and
// before the status column.
void ReprintTest::olderFilesStillReprint() {
    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QStringList lines = QString::fromUtf8(csv::rawData(session, QStringLiteral("id")))
                            .split(QStringLiteral("\r\n"));
    QStringList header = lines.at(0).split(u',');
    // The changes below go by column number, so this stops the test if the columns have moved.
    QCOMPARE(header.at(9), QStringLiteral("key_recalled"));
    header[9] = QStringLiteral("mark");
    // The order matters: only after the onsets and everything behind them are cut is status the
    // last name, ready for takeLast to remove.
    header.resize(header.indexOf(QStringLiteral("caption_onset_us"))); // nor the onsets
    QCOMPARE(header.takeLast(), QStringLiteral("status"));             // nor a status column
    lines[0] = header.join(u',');
    int zeros = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QStringList fields = lines.at(i).split(u',');
        // The size check passes over the empty rest after the last line end, which splits into a
        // single empty field.
        if (fields.size() > 8 && fields.at(8).isEmpty()) {
            // An older 0 must give the same protocol as today's empty cell. The count of these
            // changes is checked below, so the test cannot pass without having made them.
            fields[8] = QStringLiteral("0");
            ++zeros;
        }
        // Resizing the empty rest as well would turn it into a row of bare commas.
        if (fields.size() > 1)
            fields.resize(header.size());
        lines[i] = fields.join(u',');
    }
    QCOMPARE(zeros, 7 + 9 + 5); // task 2 typed two, task 3 none, task 5 four
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("older.csv"));
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));

    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QCOMPARE(printed.out, joined(session.protocol));
}

// Files written before the screens' onsets were kept end with status.
void ReprintTest::filesWithoutOnsetsStillReprint() {
    // The first phase gets a known onset and source, so that the columns cut off below hold real
    // values and not only empty cells.
    CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    session.record.Phases[0].captionOnsetUs = 5'000'000;
    session.record.Phases[0].onsetSource = OnsetSource::DisplayServer;
    QStringList lines = QString::fromUtf8(csv::rawData(session, QStringLiteral("id")))
                            .split(QStringLiteral("\r\n"));
    QStringList header = lines.at(0).split(u',');
    // Also the number of columns kept: status is at index 16, so 17 columns remain.
    const qsizetype kept = header.indexOf(QStringLiteral("caption_onset_us"));
    QCOMPARE(header.at(kept - 1), QStringLiteral("status"));
    // Then the screen's facts, none known in this session, and the phases' flag.
    QVERIFY(lines.at(1).endsWith(QStringLiteral(",5000000,,,display_server,,,,,,,,,,,,none")));
    header.resize(kept);
    lines[0] = header.join(u',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QStringList fields = lines.at(i).split(u',');
        if (fields.size() > 1)
            fields.resize(kept);
        lines[i] = fields.join(u',');
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("before-onsets.csv"));
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QCOMPARE(printed.out, joined(session.protocol));

    // A row cut short in such a file is still told apart.
    lines[3] = lines.at(3).section(u',', 0, 5);
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));
    // The row has six fields, 0 to 5. The number wanted is 17, from this file's own header, and
    // not the 33 of a file with all columns.
    const Printed cut = runReprint(path, test::russianSettings());
    QCOMPARE(cut.code, 2);
    QVERIFY2(cut.err.contains(QStringLiteral("6 полей вместо 17")), qPrintable(cut.err));
}

// Files written before the phases off their nominal time were flagged end with refresh_hz.
void ReprintTest::filesBeforeTheOffNominalFlagStillReprint() {
    const CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    QStringList lines = QString::fromUtf8(csv::rawData(session, QStringLiteral("id")))
                            .split(QStringLiteral("\r\n"));
    QCOMPARE(lines.at(0).section(u',', -1), QStringLiteral("off_nominal"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("before-off-nominal.csv"));
    // The shortened rows go into a copy, because the second half of the test needs the full ones.
    QStringList older = lines;
    for (QString& line : older) {
        // Only lines with a comma lose their last field. The header loses its last name in the
        // same pass, so header and rows stay equally long.
        if (line.contains(u','))
            line = line.section(u',', 0, -2);
    }
    QVERIFY(writeFile(path, older.join(QStringLiteral("\r\n")).toUtf8()));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QCOMPARE(printed.out, joined(session.protocol));

    // Today's file with a flag the program never writes is refused, naming the column.
    lines[1] = lines.at(1).section(u',', 0, -2) + QStringLiteral(",stretched");
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));
    const Printed forged = runReprint(path, test::russianSettings());
    QCOMPARE(forged.code, 2);
    QVERIFY2(forged.err.contains(QStringLiteral("off_nominal")), qPrintable(forged.err));
}

// A file written before the screen's facts were kept ends with refresh_hz.
void ReprintTest::filesWithoutTheScreenStillReprint() {
    CompletedSession session = test::completedSession("K1", "Имя", test::russianSettings());
    // The two zeros stand for values that are not known. They come out as empty cells in the row
    // checked below, while the other numbers are written with fixed decimals.
    session.record.Display = {1.0, 1920, 1080, 1.5, 0, 0, 60.0, "window_copy"};
    QStringList lines = QString::fromUtf8(csv::rawData(session, QStringLiteral("id")))
                            .split(QStringLiteral("\r\n"));
    QStringList header = lines.at(0).split(u',');
    const qsizetype kept = header.indexOf(QStringLiteral("design_scale"));
    QCOMPARE(header.at(kept - 1), QStringLiteral("refresh_hz"));
    QVERIFY(
        lines.at(1).endsWith(QStringLiteral(",1.0000,1920,1080,1.5000,,,60.000,window_copy,none")));
    header.resize(kept);
    lines[0] = header.join(u',');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QStringList fields = lines.at(i).split(u',');
        if (fields.size() > 1)
            fields.resize(kept);
        lines[i] = fields.join(u',');
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("before-screen.csv"));
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QCOMPARE(printed.out, joined(session.protocol));
    // Such a file is described by its own header.
    const QJsonArray listed =
        QJsonDocument::fromJson(
            schema::dataPackage(schema::tableFilesIn(dir.path()), QDateTime::currentDateTime()))
            .object()
            .value(QStringLiteral("resources"))
            .toArray();
    // The folder holds this one file, so one resource is expected. Its field list must have as
    // many entries as the shortened header, not as many as today's full one.
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0)
                 .toObject()
                 .value(QStringLiteral("schema"))
                 .toObject()
                 .value(QStringLiteral("fields"))
                 .toArray()
                 .size(),
             kept);
}

// A raw data file as the program wrote it before the onset columns, and the protocol it saved
// beside it.
void ReprintTest::fileWrittenBeforeTheOnsetsReprints() {
    // Both files are kept with the tests and not made by today's code. A change made to the writer
    // and the reader alike would slip through the other tests but shows here.
    const QString path = QFINDTESTDATA("fixtures/raw-before-onsets.csv");
    QFile saved(QFINDTESTDATA("fixtures/raw-before-onsets.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString protocol = QString::fromUtf8(saved.readAll());
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QVERIFY2(printed.out == protocol, firstDifference(printed.out, protocol).constData());
}

// The workbook shows the guarded texts without their apostrophe; a CSV saved from it (with the
// byte-order mark Excel's "CSV UTF-8" writes) still makes the same protocol.
void ReprintTest::textsAsTheWorkbookShowsThemReprint() {
    const CompletedSession session =
        test::completedSession("=1+2", "@Петрова", test::russianSettings());
    QByteArray bytes = csv::rawData(session, QStringLiteral("id"));
    // Makes sure the guarded texts are there. Without them the replacement below would change
    // nothing and the test would prove nothing.
    QVERIFY(bytes.contains(",'=1+2,'@Петрова,"));
    // The commas on both sides keep the replacement to these two neighbouring cells, and it is
    // made in every row.
    bytes.replace(",'=1+2,'@Петрова,", ",=1+2,@Петрова,");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("from-the-workbook.csv"));
    QVERIFY(writeFile(path, csv::ByteOrderMark + bytes));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QCOMPARE(printed.out, joined(session.protocol));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ReprintTest)
#include "tst_reprint.moc"
