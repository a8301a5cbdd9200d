// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reprint.h"
#include "ResultsCsv.h"
#include "ResultsStore.h"
#include "SessionFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vzp;

namespace {

struct Printed {
    int code = -1;
    QString out;
    QString err;
};

Printed runReprint(const QString& path, const RegionalSettings& regional) {
    Printed printed;
    QTextStream out(&printed.out);
    QTextStream err(&printed.err);
    printed.code = reprint(path, regional, out, err);
    out.flush();
    err.flush();
    return printed;
}

QString joined(const ProtocolLines& lines) {
    QString text;
    for (const std::string& line : lines)
        text += QString::fromStdString(line) + u'\n';
    return text;
}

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
        if (x != y)
            return QStringLiteral("line %1:\n  got  «%2»\n  want «%3»")
                .arg(i + 1)
                .arg(x, y)
                .toUtf8();
    }
    return {};
}

} // namespace

class ReprintTest : public QObject {
    Q_OBJECT

private slots:
    void reprintMakesTheSavedProtocol_data();
    void reprintMakesTheSavedProtocol();
    void otherRegionalSettingsChangeOnlyTheirParts();
    void badFileNamesFileAndLine_data();
    void badFileNamesFileAndLine();
    void missingFileIsNamed();
};

void ReprintTest::reprintMakesTheSavedProtocol_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("russian");
    QTest::newRow("Russian settings") << "К-12 7"
                                      << " Петрова Анна " << true;
    QTest::newRow("12-hour settings") << "A-1"
                                      << "Smith J." << false;
    QTest::newRow("comma and quotes in the name") << "x,y"
                                                  << "О'Нил, \"Джон\"" << true;
    QTest::newRow("formula-like code comes back verbatim") << "=SUM(A1)"
                                                           << "'quoted" << true;
    QTest::newRow("single blank code") << " "
                                       << "Имя" << true;
}

void ReprintTest::reprintMakesTheSavedProtocol() {
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(bool, russian);
    const RegionalSettings regional = russian ? test::russianSettings() : test::americanSettings();
    const CompletedSession session =
        test::completedSession(code.toStdString(), name.toStdString(), regional);
    QTemporaryDir dir;
    ResultsStore store(dir.path());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    QVERIFY(store.finishSession(session).ok());

    QFile saved(store.protocolFilePath());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QString onDisk = QString::fromUtf8(saved.readAll());

    const Printed printed = runReprint(store.rawDataFilePath(), regional);
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.code, 0);
    QVERIFY2(printed.out == onDisk, firstDifference(printed.out, onDisk).constData());
    QCOMPARE(printed.out, joined(session.protocol));
}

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
    QCOMPARE(lines.mid(11, 22), joined(session.protocol).split(u'\n').mid(11, 22));
}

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
    QTest::newRow("too few columns") << 20 << -1 << "1,2,3" << 20 << "3 полей вместо 17";
    QTest::newRow("key not the test's") << 7 << 7 << "58" << 7 << "в столбце key";
    QTest::newRow("mark that the answers contradict") << 2 << 9 << "-" << 2 << "отметка «-»";
    QTest::newRow("unknown mark") << 2 << 9 << "x" << 2 << "«x» в столбце mark";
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
    QCOMPARE(lines.size(), 47); // header, 45 rows, and the empty rest after the last line end
    if (line == 0) {
        lines.clear();
    } else if (column < 0 && text.isEmpty()) {
        lines.removeAt(line - 1);
    } else if (column < 0) {
        lines[line - 1] = text;
    } else {
        QStringList fields = lines.at(line - 1).split(u',');
        fields[column] = text;
        lines[line - 1] = fields.join(u',');
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("данные.csv"));
    QVERIFY(writeFile(path, lines.join(QStringLiteral("\r\n")).toUtf8()));

    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.code, 2);
    QCOMPARE(printed.out, QString());
    const QString where = QStringLiteral("«%1», строка %2: ").arg(path).arg(errorLine);
    QVERIFY2(printed.err.startsWith(where), qPrintable(printed.err));
    QVERIFY2(printed.err.contains(reason), qPrintable(printed.err));
}

void ReprintTest::missingFileIsNamed() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("нет.csv"));
    const Printed printed = runReprint(path, test::russianSettings());
    QCOMPARE(printed.code, 2);
    QVERIFY2(printed.err.startsWith(QStringLiteral("Не удалось открыть файл «%1»").arg(path)),
             qPrintable(printed.err));
}

QTEST_GUILESS_MAIN(ReprintTest)
#include "tst_reprint.moc"
