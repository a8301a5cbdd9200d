// SPDX-License-Identifier: GPL-3.0-or-later
// The regional settings from the locale, the wall clock's offset, and times as the files write
// them.
#include "CsvDialect.h"
#include "RawDataFile.h"
#include "Regional.h"
#include "SessionFixture.h"
#include "StudyTableFile.h"
#include "SystemClock.h"
#include "WallTimeText.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace vzp;

class RegionalTest : public QObject {
    Q_OBJECT

private slots:
    void fromLocale_data();
    void fromLocale();
    void systemLocaleIsRead();
    void wallTimeIsLocalWithOffset();
    void momentTexts_data();
    void momentTexts();
    void monthNamesComeFromTheLocale();
    void reprintUnderTheCLocalePrintsItsDate();
};

void RegionalTest::fromLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<QString>("datePattern");
    QTest::addColumn<QString>("timeSeparator");
    QTest::addColumn<bool>("twelveHour");
    QTest::addColumn<QString>("am");
    QTest::addColumn<QString>("pm");
    QTest::addColumn<bool>("designatorBefore");
    QTest::addColumn<bool>("hourLeadingZero");
    QTest::newRow("Russian: comma, dd.MM.yyyy, 24 h") << "ru_RU"
                                                      << ","
                                                      << "dd.MM.yyyy"
                                                      << ":" << false << "AM"
                                                      << "PM" << false << true;
    QTest::newRow("US: 12 h, designator after, no leading zero") << "en_US"
                                                                 << "."
                                                                 << "M/d/yy"
                                                                 << ":" << true << "AM"
                                                                 << "PM" << false << false;
    QTest::newRow("Korean: designator before the time") << "ko_KR"
                                                        << "."
                                                        << "yy. M. d."
                                                        << ":" << true << "오전"
                                                        << "오후" << true << false;
    QTest::newRow("Finnish: point as time separator") << "fi_FI"
                                                      << ","
                                                      << "d.M.yyyy"
                                                      << "." << false << "ap."
                                                      << "ip." << false << false;
    QTest::newRow("Japanese: hour and minute words, separator from the short form")
        << "ja_JP"
        << "."
        << "yyyy/MM/dd"
        << ":" << false << "午前"
        << "午後" << false << false;
    QTest::newRow("Bulgarian: quoted text in the date") << "bg_BG"
                                                        << ","
                                                        << "d.MM.yy г."
                                                        << ":" << false << "пр.об."
                                                        << "сл.об." << false << false;
    QTest::newRow("C: the month's name, as the locale writes it") << "C"
                                                                  << "."
                                                                  << "d MMM yyyy"
                                                                  << ":" << false << "AM"
                                                                  << "PM" << false << true;
}

void RegionalTest::fromLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, decimal);
    QFETCH(QString, datePattern);
    QFETCH(QString, timeSeparator);
    QFETCH(bool, twelveHour);
    QFETCH(QString, am);
    QFETCH(QString, pm);
    QFETCH(bool, designatorBefore);
    QFETCH(bool, hourLeadingZero);
    const RegionalSettings r = regionalSettingsOf(QLocale(locale));
    QCOMPARE(QString::fromStdString(r.decimalSymbol), decimal);
    QCOMPARE(QString::fromStdString(r.shortDatePattern), datePattern);
    QCOMPARE(QString::fromStdString(r.timeSeparator), timeSeparator);
    QCOMPARE(r.twelveHour, twelveHour);
    QCOMPARE(QString::fromStdString(r.amDesignator), am);
    QCOMPARE(QString::fromStdString(r.pmDesignator), pm);
    QCOMPARE(r.designatorBeforeTime, designatorBefore);
    QCOMPARE(r.hourLeadingZero, hourLeadingZero);
}

// The test runs with LC_ALL=ru_RU.UTF-8, which QLocale::system() reads by itself.
void RegionalTest::systemLocaleIsRead() {
    const RegionalSettings r = systemRegionalSettings();
    QCOMPARE(r.decimalSymbol, std::string(","));
    QCOMPARE(r.shortDatePattern, std::string("dd.MM.yyyy"));
}

// The test runs with TZ=MSK-3, three hours east of UTC all year.
void RegionalTest::wallTimeIsLocalWithOffset() {
    const QDateTime utc(QDate(2026, 12, 31), QTime(22, 15, 30, 250), Qt::UTC);
    const WallTime wall = wallTimeOf(utc);
    QCOMPARE(wall, (WallTime{2027, 1, 1, 1, 15, 30, 250, 3 * 3600}));
}

void RegionalTest::momentTexts_data() {
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("east of UTC") << 3 * 3600 << "2026-03-05T07:05:09.042+03:00"
                                 << "2026-03-05_07-05-09";
    QTest::newRow("UTC") << 0 << "2026-03-05T07:05:09.042+00:00"
                         << "2026-03-05_07-05-09";
    QTest::newRow("west, half an hour") << -(3 * 3600 + 30 * 60) << "2026-03-05T07:05:09.042-03:30"
                                        << "2026-03-05_07-05-09";
}

// Fixed width whatever the regional settings: the files sort and parse as written.
void RegionalTest::momentTexts() {
    QFETCH(int, offsetSeconds);
    QFETCH(QString, iso);
    QFETCH(QString, stamp);
    const WallTime moment{2026, 3, 5, 7, 5, 9, 42, offsetSeconds};
    QCOMPARE(isoTime(moment), iso);
    QCOMPARE(fileNameStamp(moment), stamp);
    QCOMPARE(csv::parseIsoTime(iso), std::optional<WallTime>(moment));
}

void RegionalTest::monthNamesComeFromTheLocale() {
    const RegionalSettings c = regionalSettingsOf(QLocale::c());
    QCOMPARE(c.shortMonthNames[2], std::string("Mar"));
    QCOMPARE(c.longMonthNames[11], std::string("December"));
    // Russian dates use the genitive: "22 декабря".
    const RegionalSettings ru = regionalSettingsOf(QLocale(QStringLiteral("ru_RU")));
    QCOMPARE(QString::fromStdString(ru.longMonthNames[11]), QStringLiteral("декабря"));
}

// The program's --reprint with an environment that sets no regional settings at all.
void RegionalTest::reprintUnderTheCLocalePrintsItsDate() {
    const CompletedSession session = test::completedSession(
        "K1", "Имя", test::russianSettings(), WallTime{2026, 3, 5, 10, 15, 30, 250, 3 * 3600});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv::rawData(session, QStringLiteral("id")));
    file.close();

    QProcess probe;
    QProcessEnvironment bare;
    bare.insert(QStringLiteral("TZ"), QStringLiteral("MSK-3"));
    probe.setProcessEnvironment(bare); // no LC_* nor LANG: the C locale
    probe.start(QStringLiteral(VZP_TERMINAL_PROBE), {QStringLiteral("--reprint"), path});
    QVERIFY(probe.waitForFinished(20000));
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n');
    QVERIFY(lines.size() > 4);
    QCOMPARE(lines.at(1), QStringLiteral("Код: K1  Имя: Имя  Дата ПФО: 5 Mar 2026 10:15:30"));
}

QTEST_GUILESS_MAIN(RegionalTest)
#include "tst_regional.moc"
