// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV dialect: what is quoted and guarded, what the parser and the record reader read.
#include "CsvDialect.h"
#include "CsvReader.h"
#include "ResultsStore.h"
#include "SessionFixture.h"

#include <QBuffer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vzp;

namespace {

// A file that can't be opened reads as empty, and the formula loop would pass on that; the later
// demand for at least two records is what stops such a run.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The cells a spreadsheet makes of the file when told to split at `separator`: quotes keep a
// field whole, as every spreadsheet's import does.
QStringList cellsWith(const QString& text, QChar separator) {
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Has to be tested before the closing quote: a doubled quote is one literal quote, and
            // the extra step of i skips its second half, so "a""b" gives a"b.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                // Closing a quote does not end the cell; only a separator, a line break or the end
                // of the text does.
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == separator || c == u'\r' || c == u'\n') {
            // CR and LF each end a cell, so every unquoted CRLF adds an empty one, which
            // runsAsFormula lets pass. Rows are not kept apart, since only the start of each cell
            // matters.
            cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    // The last cell has no separator behind it; empty text therefore gives one empty cell.
    cells << cell;
    return cells;
}

// What a spreadsheet would run, trimming blanks in front as some do. A bare number is data, and
// so are the recalled marks "+" and "-" the raw data's own column holds.
bool runsAsFormula(const QString& cell) {
    const QString trimmed = cell.trimmed();
    // The marks are compared untrimmed, so " -" with a blank in front still counts as a formula.
    // The empty check also protects cell.front() below.
    if (cell.isEmpty() || cell == u"-" || cell == u"+")
        return false;
    // The whole cell has to be a number: -2 passes as data, while -2+3 does not convert and goes
    // on to the test of its first character.
    bool number = false;
    trimmed.toDouble(&number);
    if (number)
        return false;
    // Tab and carriage return are looked for in the raw cell because trimming would remove them.
    // The trimmed text catches "  =1+1"; a cell of blanks alone trims to nothing, hence the check
    // before front().
    return QStringLiteral("=+-@\t\r").contains(cell.front()) ||
           (!trimmed.isEmpty() && QStringLiteral("=+-@").contains(trimmed.front()));
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The class holds
// no state, so every row builds its own folder, buffer and reader.
class CsvDialectTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots; from then on QStandardPaths answers with test locations
    // instead of the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void noSeparatorMakesAFormulaOfATypedText_data();
    void noSeparatorMakesAFormulaOfATypedText();
    void readerReadsWhatTheParserReads_data();
    void readerReadsWhatTheParserReads();
    void readerGoesBackToAKeptPlace();
};

// Each row hides a formula behind a different separator, blank or line break, in the code, the
// name or both.
void CsvDialectTest::noSeparatorMakesAFormulaOfATypedText_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    // Written bare and split at semicolons, this code would give x, =1+1 and an empty cell, and
    // the middle one would fail the test.
    QTest::newRow("formula after a semicolon") << "x;=1+1;"
                                               << "Иванов И.И.";
    QTest::newRow("formula after a tab") << "K-1"
                                         << "Петров\t=HYPERLINK(\"http://x\")";
    QTest::newRow("formula after a comma") << "a,@SUM(1)"
                                           << "Имя";
    QTest::newRow("formula after a blank") << "7 +cmd"
                                           << "Сидоров -2+3";
    QTest::newRow("formula after a bar") << "x|=1"
                                         << "Имя";
    QTest::newRow("blanks before a formula") << "  =1+1"
                                             << " @x";
    QTest::newRow("formula after a line break") << "x\n=1"
                                                << "a\r=2";
    QTest::newRow("leading tab and carriage return") << "\t=1"
                                                     << "\r=2";
    QTest::newRow("quote and semicolon") << "\";=1"
                                         << "x\";-2+3";
    // Here the round trip matters most: an apostrophe the operator typed has to come back, not be
    // dropped as if it were a guard.
    QTest::newRow("apostrophe first stays as typed") << "'=1"
                                                     << "'Нил";
}

// What the store writes, split at any separator a spreadsheet may be set to, has no cell that
// starts a formula; read back by the program, the code and the name are what was typed.
void CsvDialectTest::noSeparatorMakesAFormulaOfATypedText() {
    QFETCH(QString, code);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const CompletedSession session =
        test::completedSession(code.toStdString(), name.toStdString(), test::russianSettings());
    ResultsStore store(dir.path());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    QVERIFY(store.finishSession(session).ok());

    for (const QString& path : {store.rawDataFilePath(), store.studyTableFilePath()}) {
        const QByteArray bytes = readAll(path);
        // The mark is three bytes in UTF-8. Left in, it would stand at the front of the first cell
        // and hide a formula character behind it.
        const QString text =
            QString::fromUtf8(bytes.startsWith(csv::ByteOrderMark) ? bytes.mid(3) : bytes);
        for (const QChar separator : {u',', u';', u'\t', u' ', u'|'}) {
            for (const QString& cell : cellsWith(text, separator))
                QVERIFY2(!runsAsFormula(cell),
                         qPrintable(QStringLiteral("%1, split at '%2': %3")
                                        .arg(path.section(u'/', -1), separator, cell)));
        }
        // The parser gets the bytes as stored, mark included, unlike the splitter above.
        const auto records = csv::parse(bytes);
        QVERIFY2(records.ok(), qPrintable(records.failure()));
        // Guards at(1) below, which must not be called on a shorter list.
        QVERIFY(records.value().size() >= 2);
        const QStringList row = records.value().at(1).fields;
        QCOMPARE(csv::unguardText(row.at(1)), code);
        QCOMPARE(csv::unguardText(row.at(2)), name);
    }
}

// No row states an expected result: what the parser makes of the bytes is the measure for the
// reader, failures included.
void CsvDialectTest::readerReadsWhatTheParserReads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("byte-order mark only") << QByteArray(csv::ByteOrderMark);
    QTest::newRow("records with CRLF") << QByteArray("\xEF\xBB\xBF"
                                                     "a,b\r\n1,2\r\n");
    QTest::newRow("no line end at the end") << QByteArray("a,b\r\n1,2");
    QTest::newRow("LF only") << QByteArray("a\n\nb\n");
    QTest::newRow("empty fields") << QByteArray(",,\r\n,\r\n");
    QTest::newRow("quoted separators, quotes and line breaks")
        << QByteArray("\"x;=1,\"\"y\"\"\r\nz\",2\r\n3,\"\"\r\n");
    QTest::newRow("Cyrillic") << QByteArray("Иванов И.И.,\"Петрова, Анна\"\r\n");
    QTest::newRow("quote never closed") << QByteArray("a\r\n\"open,1\r\n");
    QTest::newRow("text after a closing quote") << QByteArray("\"a\"b,1\r\n");
    QTest::newRow("quote inside a bare field") << QByteArray("a\"b\r\n");
    QTest::newRow("lone carriage return") << QByteArray("a\rb\r\n");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("a,\xFF\xFE\r\n");
    QTest::newRow("a cut UTF-8 letter") << QByteArray("a,\xD0\r\n");
    // Longer than one read of the file.
    QByteArray big;
    // About 749 kB in all. Row numbers of one to five digits shift the records against any fixed
    // read size, so a read can end inside a quoted field, a CRLF or a two-byte letter.
    for (int i = 0; i < 20000; ++i)
        big += "row " + QByteArray::number(i) + ",\"quoted, with\r\nbreak\",Жж\r\n";
    QTest::newRow("many chunks") << big;
}

// The reader and the parser are one dialect: the same records, or the same failure.
void CsvDialectTest::readerReadsWhatTheParserReads() {
    QFETCH(QByteArray, bytes);
    const Result<QList<csv::Record>> parsed = csv::parse(bytes);
    // The buffer reads from bytes itself, not a copy, so bytes has to stay unchanged while the
    // reader is in use.
    QBuffer device(&bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    csv::Reader reader(device);
    QList<csv::Record> read;
    QString failure;
    // next() has three outcomes: a failure, an empty optional at the end of the data, or a record.
    for (;;) {
        Result<std::optional<csv::Record>> next = reader.next();
        if (!next) {
            failure = next.failure();
            break;
        }
        if (!next.value())
            break;
        read << *next.value();
    }
    // An empty text stands for "no failure", so a reader's failure has to carry a message to be
    // noticed here.
    QCOMPARE(failure.isEmpty(), parsed.ok());
    if (!parsed.ok()) {
        // The parser names the first line for an encoding fault, the reader the field's.
        if (!failure.contains(QStringLiteral("UTF-8")))
            QCOMPARE(failure, parsed.failure());
        return;
    }
    // Compared first, so that the loop can index both lists by the same i.
    QCOMPARE(read.size(), parsed.value().size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        QCOMPARE(read.at(i).line, parsed.value().at(i).line);
        QCOMPARE(read.at(i).fields, parsed.value().at(i).fields);
    }
}

void CsvDialectTest::readerGoesBackToAKeptPlace() {
    QByteArray bytes = QByteArray(csv::ByteOrderMark) + "h1,h2\r\n";
    for (int i = 0; i < 30000; ++i)
        bytes += csv::record({QString::number(i), QStringLiteral("Имя;\n%1").arg(i)});
    QBuffer device(&bytes);
    QVERIFY(device.open(QIODevice::ReadOnly));
    csv::Reader reader(device);
    QList<csv::Reader::Position> kept;
    for (;;) {
        // Taken before next(), so it marks the start of the record that call returns.
        const csv::Reader::Position at = reader.position();
        Result<std::optional<csv::Record>> next = reader.next();
        QVERIFY(next.ok());
        if (!next.value())
            break;
        // Reached only when a record came back; the place at the end of the data is not kept,
        // which leaves the header and 30000 records, 30001 in all.
        kept << at;
    }
    QCOMPARE(kept.size(), 30001);
    // The reader stands at the end by now, and the order jumps back and forth: last, first,
    // middle, second. Index 0 of kept is the header, so record i is at i + 1.
    for (const int i : {29999, 0, 12345, 1}) {
        QVERIFY(reader.seek(kept.at(i + 1)));
        Result<std::optional<csv::Record>> again = reader.next();
        QVERIFY(again.ok() && again.value());
        QCOMPARE(again.value()->fields,
                 QStringList({QString::number(i), QStringLiteral("Имя;\n%1").arg(i)}));
        // Each name holds a line break, so a record covers two lines and its line can't be told
        // from its index; seek() has to bring the line count back too.
        QCOMPARE(again.value()->line, kept.at(i + 1).line);
    }
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(CsvDialectTest)
#include "tst_csvdialect.moc"
