// SPDX-License-Identifier: GPL-3.0-or-later
// The results store: every file on disk at each step of a session, and what a failure leaves.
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
#include "SystemFiles.h"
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

// Drives a results store through whole sessions in temporary folders and compares the bytes it
// leaves on disk. A typical test builds a finished session from the fixture, calls beginSession,
// then saveProtocol or saveProgress, then finishSession, and reads the files back as text or
// through the CSV parser. Failures come from an injected device, a small full disk, or links and
// pipes planted in the folder. A store that goes out of scope before finishSession plays a killed
// program. Registering PhaseMarks as a meta type lets a data table carry it through addColumn and
// QFETCH.
Q_DECLARE_METATYPE(vzp::PhaseMarks)

class ResultsStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests and points Qt's per-user configuration and data locations at test
    // ones, so the settings of whoever runs the tests stay out of it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void protocolIsOnDiskAfterEveryBlock();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs the latter once
    // per row. The two names must change together, or the test runs without its rows.
    void fileNameFromStartAndCode_data();
    void fileNameFromStartAndCode();
    void existingNamesAreNeverReused();
    void rawDataHoldsEverySessionValue();
    void rawDataKeepsEachScreensOnset_data();
    void rawDataKeepsEachScreensOnset();
    void studyTableGetsOneRowPerSession();
    void studyTableCountsThePhasesOffNominal();
    void studyTableSummarisesTheTimingAndCountsRetests();
    void namesStayInTheProtocolWhenAsked();
    void newFilesAreTheUsersAlone();
    void unusableFolderIsReportedAndRetried();
    void failedWriteKeepsTheLastGoodProtocol();
    void failedAppendLeavesNoPartOfTheRow();
    void twoProcessesAppendWholeRows();
    void fullDiskKeepsTheLastGoodFiles();
    void fullDiskFromTheStartIsFoundBeforeTheSession();
    void workbookOnAFullDiskSaysWhyInRussian();
    void plantedLinksAreNeverWrittenThrough_data();
    void plantedLinksAreNeverWrittenThrough();
    void folderSwappedForALinkGetsNothing();
    void plantedPipesNeverHoldTheProgramUp_data();
    void plantedPipesNeverHoldTheProgramUp();
    void rawDataHoldsTheFinishedTasksAsTheyGo();
    void olderStudyTableIsContinuedUnderItsOwnHeader_data();
    void olderStudyTableIsContinuedUnderItsOwnHeader();
    void folderWithBytesNotUtf8IsRefused();
    void copiesGoToTheChosenFolder();
    void resultsFolderChoice_data();
    void resultsFolderChoice();
};

// Walks one session through its three kinds of write and reads the protocol back after each. The
// file must hold exactly the lines passed so far, so the comparison is with the whole content and
// not only with its end.
void ResultsStoreTest::protocolIsOnDiskAfterEveryBlock() {
    QTemporaryDir dir;
    const CompletedSession session =
        test::completedSession("К-12", "Петрова А.", test::russianSettings());
    // The results subfolder does not exist yet, so beginSession has to make it.
    ResultsStore store(dir.path() + QStringLiteral("/results"));
    // No name is taken before the session begins: the path stays empty until beginSession has
    // chosen one from the start time and the code.
    QVERIFY(store.protocolFilePath().isEmpty());

    Result<> status = store.beginSession(session.identity, test::firstLines(session.protocol, 3));
    QVERIFY2(status.ok(), qPrintable(status.failure()));
    const QString file = store.protocolFilePath();
    QCOMPARE(QFileInfo(file).absolutePath(), dir.path() + QStringLiteral("/results"));
    QCOMPARE(readAll(file), joined(test::firstLines(session.protocol, 3)));

    status = store.saveProtocol(test::firstLines(session.protocol, 4));
    QVERIFY2(status.ok(), qPrintable(status.failure()));
    QCOMPARE(readAll(file), joined(test::firstLines(session.protocol, 4)));

    status = store.finishSession(session);
    QVERIFY2(status.ok(), qPrintable(status.failure()));
    // Finishing writes to the name chosen at the start. A path kept by the caller since
    // beginSession is still the right one.
    QCOMPARE(store.protocolFilePath(), file);
    QCOMPARE(readAll(file), joined(session.protocol));
    // Pins the length of the fixture's protocol, so that the comparisons above cannot pass on an
    // empty or shortened text.
    QCOMPARE(static_cast<int>(session.protocol.size()), 33);
    // Nothing else is left behind: no temporary files, only the lock-free results and their
    // description.
    QCOMPARE(QDir(dir.path() + QStringLiteral("/results")).entryList(QDir::Files),
             QStringList({QFileInfo(file).completeBaseName() + QStringLiteral(".csv"),
                          QFileInfo(file).fileName(), QStringLiteral("datapackage.json"),
                          QStringLiteral("results.csv")}));
}

// The rows give a participant code and the file name it must lead to. A character that cannot stay
// is replaced by one underscore, not dropped, so the length is kept: the six characters of
// "../../" become six underscores in front of "etc".
void ResultsStoreTest::fileNameFromStartAndCode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("fileName");
    const QString p = QStringLiteral("2026-12-22_10-15-30_");
    QTest::newRow("plain code kept") << "К-12 7" << p + "К-12 7.txt";
    QTest::newRow("parent folders cannot be reached") << "../../etc/x" << p + "______etc_x.txt";
    QTest::newRow("absolute path stays inside") << "/abs" << p + "_abs.txt";
    QTest::newRow("backslash is no separator") << "a\\b" << p + "a_b.txt";
    QTest::newRow("reserved characters") << "a<b>c:d\"e|f?g*h" << p + "a_b_c_d_e_f_g_h.txt";
    QTest::newRow("control characters") << "tab\there\nnew" << p + "tab_here_new.txt";
    // Windows takes CON for a device in any folder. The underscore in front makes it an ordinary
    // name.
    QTest::newRow("device name") << "CON" << p + "_CON.txt";
    // The part before the first dot decides, so com1.txt is a device name too. The store's own
    // .txt is added after the code, hence the doubled ending.
    QTest::newRow("device name with extension, any case") << "com1.txt" << p + "_com1.txt.txt";
    // Reserved port names carry a single digit, so COM10 must pass unchanged. A check for the
    // beginning "COM1" alone would wrongly alter it.
    QTest::newRow("not a device name") << "COM10" << p + "COM10.txt";
    QTest::newRow("leading dot") << ".hidden" << p + "_hidden.txt";
    // Windows drops dots and blanks at the end of a name. Both become underscores here, so "end. "
    // gives "end__".
    QTest::newRow("trailing dot and blank") << "end. " << p + "end__.txt";
    QTest::newRow("blanks only") << "  " << p + "__.txt";
    QTest::newRow("empty code is named as such") << "" << p + "без-кода.txt";
    // U+202E makes the text after it display from right to left, so "txt.exe" would be shown as
    // "exe.txt". Replacing that one character keeps the shown name equal to the real one.
    QTest::newRow("bidirectional override")
        << QString::fromUtf8("ab\u202Etxt.exe") << p + "ab_txt.exe.txt";
    // The limit counts UTF-8 bytes, not characters. Ж takes two bytes, so 80 bytes hold 40 of the
    // 100 letters.
    QTest::newRow("long Cyrillic cut to 80 bytes")
        << QString(100, u'Ж') << p + QString(40, u'Ж') + ".txt";
    // One byte for "a" and 39 letters of two bytes make 79. A fortieth letter would need bytes 80
    // and 81, so the cut falls before it and one byte stays unused.
    QTest::newRow("cut never splits a character")
        << QStringLiteral("a") + QString(100, u'Ж') << p + "a" + QString(39, u'Ж') + ".txt";
}

void ResultsStoreTest::fileNameFromStartAndCode() {
    QFETCH(QString, code);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    ResultsStore store(dir.path());
    // The fixed Start yields the date and time at the front of the expected names. The
    // participant's name is passed too but must not show up in the file name.
    const SessionIdentity identity{code.toStdString(), "Имя", Start};
    const Result<> status = store.beginSession(identity, {"line"});
    QVERIFY2(status.ok(), qPrintable(status.failure()));

    const QFileInfo saved(store.protocolFilePath());
    QCOMPARE(saved.fileName(), fileName);
    // The folder is compared as well as the name: a code with separators in it must not move the
    // file out of the results folder.
    QCOMPARE(saved.absolutePath(), dir.path());
    QVERIFY(saved.isFile());
    // Beside it only the lock of the running session.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({u'.' + QFileInfo(fileName).completeBaseName() + ".lock", fileName}));
}

// Three sessions share the same start and code, so they compete for one base name. The store has
// to move on to a numbered name and not overwrite what is there.
void ResultsStoreTest::existingNamesAreNeverReused() {
    QTemporaryDir dir;
    const SessionIdentity identity{"A1", "Иванов И.И.", Start};
    const QString base = dir.filePath(QStringLiteral("2026-12-22_10-15-30_A1"));

    // The first store stays alive while the second begins, so the name is contested by a session
    // still running and not only by an old file.
    ResultsStore first(dir.path());
    QVERIFY(first.beginSession(identity, {"first"}).ok());
    ResultsStore second(dir.path());
    QVERIFY(second.beginSession(identity, {"second"}).ok());
    // A raw data file without its protocol still takes the name.
    QFile stray(base + QStringLiteral(" (3).csv"));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.write("someone else's");
    stray.close();
    // The protocol name with (3) is free, but its .csv is taken. A base name serves both files of
    // a session, so it counts as free only when neither exists, and the third session gets (4).
    ResultsStore third(dir.path());
    QVERIFY(third.beginSession(identity, {"third"}).ok());

    QCOMPARE(first.protocolFilePath(), base + QStringLiteral(".txt"));
    QCOMPARE(second.protocolFilePath(), base + QStringLiteral(" (2).txt"));
    QCOMPARE(third.protocolFilePath(), base + QStringLiteral(" (4).txt"));
    // The names alone would not show an overwrite, so the contents are checked too, including
    // those of the stray file.
    QCOMPARE(readAll(base + QStringLiteral(".txt")), QByteArray("first\n"));
    QCOMPARE(readAll(base + QStringLiteral(" (2).txt")), QByteArray("second\n"));
    QCOMPARE(readAll(base + QStringLiteral(" (3).csv")), QByteArray("someone else's"));
}

// Compares one complete row with literal values, so a change in column order, rounding or quoting
// shows up here. The rows run task by task: row (task - 1) * PositionCount + position, with the
// header at 0.
void ResultsStoreTest::rawDataHoldsEverySessionValue() {
    QTemporaryDir dir;
    // The code begins like a formula and the name holds a comma and quotes, so both the guard
    // against spreadsheets and the CSV quoting are exercised by one session.
    CompletedSession session =
        test::completedSession("=1+2", "Петрова, \"Анна\"", test::russianSettings());
    // A laptop at 150 % with a 1366x768 panel: the design shrunk to fit under the title bar.
    session.record.Display = {0.98008, 1366, 768, 1.5, 344.0, 193.5, 60.0, "x11_present"};
    ResultsStore store(dir.path());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    QVERIFY(store.finishSession(session).ok());

    const QByteArray bytes = readAll(store.rawDataFilePath());
    // No byte-order mark: a Frictionless reader would take it into the first column's name.
    QVERIFY(bytes.startsWith("session_id,code,name,"));
    // The raw data and the protocol of a session are matched by their common base name, so the two
    // must not drift apart.
    QCOMPARE(QFileInfo(store.rawDataFilePath()).completeBaseName(),
             QFileInfo(store.protocolFilePath()).completeBaseName());
    const auto parsed = csv::parse(bytes);
    QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
    const QList<csv::Record> records = parsed.value();
    // One header and a row for every position of every task, whether or not anything was typed
    // there.
    QCOMPARE(records.size(), 1 + TaskCount * PositionCount);
    QCOMPARE(records.at(0).fields, csv::rawDataHeader());

    // Task 2, position 1: typed 11, key 12, not recalled.
    const QStringList row = records.at(1 + PositionCount).fields;
    // The expected values follow the column order of the raw data header. Numbers are compared as
    // text because their digits are part of the format: 0.98008 is written with four decimals as
    // 0.9801, and 60.0 with three as 60.000.
    const QStringList expected{
        row.at(0),               // the session id, checked below
        QStringLiteral("'=1+2"), // a spreadsheet must not run it as a formula
        QStringLiteral("Петрова, \"Анна\""), QStringLiteral("2026-12-22T10:15:30.250+03:00"),
        QStringLiteral("2026-12-22T10:16:18.011+03:00"), QStringLiteral("2"), QStringLiteral("1"),
        QStringLiteral("12"), QStringLiteral("11"), QStringLiteral("-"), QStringLiteral("4.500"),
        QStringLiteral("1003"), QStringLiteral("2002"), QStringLiteral("4500"),
        QStringLiteral("12.500"), QStringLiteral("47.761"), QStringLiteral("completed"),
        // No onsets reported for this session: onsets, source, frames and rate left empty.
        QString(), QString(), QString(), QString(), QString(), QString(), QString(),
        // The screen, the same on every row.
        QStringLiteral("0.9801"), QStringLiteral("1366"), QStringLiteral("768"),
        QStringLiteral("1.5000"), QStringLiteral("344.0"), QStringLiteral("193.5"),
        QStringLiteral("60.000"), QStringLiteral("x11_present"),
        // 1003 and 2002 ms: within a refresh of 1000 and 2000.
        QStringLiteral("none")};
    QCOMPARE(row, expected);
    // The session id is copied from the row into the expected list, so the comparison above says
    // nothing about it. That it is filled, and the same in every row, is checked separately.
    QVERIFY(!row.at(0).isEmpty());
    for (const csv::Record& record : records.mid(1))
        QCOMPARE(record.fields.at(0), row.at(0));
    // Task 3 had no answer: its answers and marks are empty, not a 0 a statistics program would
    // take for a typed number, nor a blank a spreadsheet would drop.
    for (int p = 1; p <= PositionCount; ++p) {
        // Two full tasks lie before task 3, so its position p is at 2 * PositionCount + p. With
        // the header at index 0, no further offset is needed.
        const QStringList fields = records.at(2 * PositionCount + p).fields;
        QCOMPARE(fields.at(8), QString());
        QCOMPARE(fields.at(9), QString());
    }
    // Task 5 left its second field empty between typed ones.
    QCOMPARE(records.at(4 * PositionCount + 2).fields.at(8), QString());
    // The typed 61 is still at position 3: an empty field keeps its place and does not pull the
    // later answers forward.
    QCOMPARE(records.at(4 * PositionCount + 3).fields.at(8), QStringLiteral("61"));
}

// Each row gives the marks of one task and the eight values they must produce: three onsets, their
// source, two frame counts, the refresh rate and the flag for phases of the wrong length.
void ResultsStoreTest::rawDataKeepsEachScreensOnset_data() {
    QTest::addColumn<PhaseMarks>("marks");
    QTest::addColumn<QStringList>("columns"); // the eight after status
    PhaseMarks present;
    present.captionOnsetUs = 81'000'016'667;
    present.exposureOnsetUs = 81'001'016'651;
    present.answerOnsetUs = 81'003'016'618;
    present.captionFrame = 4860;
    present.exposureFrame = 4920;
    present.answerFrame = 5040;
    present.onsetSource = OnsetSource::DisplayServer;
    present.refreshHz = 60.00731;
    // The frame columns hold differences, not the raw counters: 4920 - 4860 = 60 and 5040 - 4920 =
    // 120. The onsets lie 999984 and 1999967 µs apart, well within a refresh of 1 and 2 s, so
    // nothing is flagged.
    QTest::newRow("Present: the server's onsets, frames and rate")
        << present << QStringList{"81000016667", "81001016651", "81003016618", "display_server",
                                  "60",          "120",         "60.007",      "none"};
    // Only the last frame counter changes, so the exposure spans 5041 - 4920 = 121 frames. The
    // onset times are as before and the flag stays "none": with onsets there, an extra frame alone
    // does not set it.
    PhaseMarks missed = present;
    missed.answerFrame = 5041;
    QTest::newRow("a missed refresh shows in the frames")
        << missed << QStringList{"81000016667", "81001016651", "81003016618", "display_server",
                                 "60",          "121",         "60.007",      "none"};
    // Frames counted on a 75 Hz mode while the clock ticks at 60: the phases stretch by a quarter.
    PhaseMarks stretched = present;
    // The caption now lasts 1.25 s and the exposure 2.5 s. That is 250 and 500 ms too long against
    // a refresh of about 17 ms, so both are flagged although 75 and 150 frames are right for a 75
    // Hz mode.
    stretched.exposureOnsetUs = present.captionOnsetUs + 1'250'000;
    stretched.answerOnsetUs = stretched.exposureOnsetUs + 2'500'000;
    stretched.exposureFrame = present.captionFrame + 75;
    stretched.answerFrame = stretched.exposureFrame + 150;
    stretched.refreshHz = 60;
    QTest::newRow("phases counted on the wrong clock are flagged")
        << stretched << QStringList{"81000016667", "81001266667", "81003766667", "display_server",
                                    "75",          "150",         "60.000",      "both"};
    // The frame counters and the rate are left at their defaults. They must come out as empty
    // fields, since a 0 would read as a measured value.
    PhaseMarks copy;
    copy.captionOnsetUs = 5'000'000;
    copy.exposureOnsetUs = 6'000'210;
    copy.answerOnsetUs = 8'000'190;
    copy.onsetSource = OnsetSource::CopyClock;
    QTest::newRow("copy: the clock, no frames, no rate")
        << copy << QStringList{"5000000", "6000210", "8000190", "copy_clock", "", "", "", "none"};
    // The exposure lasts 8020190 - 6000210 = 2019980 µs, about 20 ms over. No rate is known here,
    // so a 60 Hz refresh of 16.7 ms is the measure, and only the exposure exceeds it.
    PhaseMarks lateExposure = copy;
    lateExposure.answerOnsetUs = 8'020'190; // 2020 ms: more than a 60 Hz refresh late
    QTest::newRow("a copy's exposure 20 ms long is flagged")
        << lateExposure
        << QStringList{"5000000", "6000210", "8020190", "copy_clock", "", "", "", "exposure"};
    // An onset of 0 stands for "not reported". It must give an empty field, and must not be
    // subtracted from as if it were a time, which would make the exposure hugely negative and set
    // the flag.
    PhaseMarks cutShort = copy;
    cutShort.answerOnsetUs = 0;
    QTest::newRow("answer row never reported")
        << cutShort << QStringList{"5000000", "6000210", "", "copy_clock", "", "", "", "none"};
    // Marks without onsets still get a flag. It rests on the durations in milliseconds that the
    // test fills in from the fixture.
    QTest::newRow("nothing reported")
        << PhaseMarks{} << QStringList{"", "", "", "", "", "", "", "none"};
}

// Puts the marks of the row into task 3 and checks the columns there, while task 1 serves as the
// control that nothing spills into other tasks. The CSV text is produced directly, without a store
// or a disk.
void ResultsStoreTest::rawDataKeepsEachScreensOnset() {
    QFETCH(PhaseMarks, marks);
    QFETCH(QStringList, columns);
    CompletedSession session = test::completedSession("К-3", "Имя", test::russianSettings());
    PhaseMarks& task3 = session.record.Phases[2];
    // The row's marks replace the whole structure, so the four millisecond times are carried over
    // first. Left at their defaults, they would give phases of no length and change the flag.
    marks.captionStartMs = task3.captionStartMs; // the durations in ms as the fixture has them
    marks.exposureStartMs = task3.exposureStartMs;
    marks.answerStartMs = task3.answerStartMs;
    marks.answerEndMs = task3.answerEndMs;
    task3 = marks;
    const auto parsed = csv::parse(csv::rawData(session, QStringLiteral("id")));
    QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
    const QList<csv::Record> records = parsed.value();
    // The columns are found by name and then read as a run of seven, so columns may be added
    // before them, but not between them.
    const qsizetype first = records.at(0).fields.indexOf(QStringLiteral("caption_onset_us"));
    QCOMPARE(records.at(0).fields.mid(first, 7),
             (QStringList{"caption_onset_us", "exposure_onset_us", "answer_onset_us",
                          "onset_source", "caption_frames", "exposure_frames", "refresh_hz"}));
    const qsizetype flag = records.at(0).fields.indexOf(QStringLiteral("off_nominal"));
    // The flag has to be the last column of the raw data header.
    QCOMPARE(flag, records.at(0).fields.size() - 1);
    for (int p = 1; p <= PositionCount; ++p) {
        // The marks belong to the task and not to a position, so every row of task 3 repeats them.
        const QStringList& fields = records.at(2 * PositionCount + p).fields;
        QCOMPARE(fields.mid(first, 7), columns.mid(0, 7));
        QCOMPARE(fields.at(flag), columns.at(7));
        // The other tasks reported nothing; their durations in ms are within a refresh.
        QCOMPARE(records.at(p).fields.mid(first, 7), QStringList(7, QString()));
        // Index p without an offset is task 1, which the test left untouched.
        QCOMPARE(records.at(p).fields.at(flag), QStringLiteral("none"));
    }
}

// Counts phases, not tasks, whose length is off by more than a refresh, using the fixture's times
// moved by a few milliseconds. The fields are built directly, so no file is involved.
void ResultsStoreTest::studyTableCountsThePhasesOffNominal() {
    const qsizetype column = csv::studyTableHeader().indexOf(QStringLiteral("off_nominal_phases"));
    QVERIFY(column >= 0);
    // Picks the one column out of a freshly built row. The id and the file name are fillers that
    // do not affect the count.
    auto countOf = [column](const CompletedSession& session) {
        return csv::studyTableFields(session, QStringLiteral("id"), QStringLiteral("p.txt"))
            .at(column);
    };
    CompletedSession session = test::completedSession("K", "Имя", test::russianSettings());
    QCOMPARE(countOf(session), QStringLiteral("0")); // 1003 and 2002 ms: within a refresh
    // Task 2's caption two 60 Hz refreshes long; task 4's exposure at 144 Hz 8 ms long.
    session.record.Phases[1].exposureStartMs += 34;
    // The start of the answer moves together with the start of the exposure. The caption grows
    // from 1003 to 1037 ms while the exposure keeps its 2002 ms, so task 2 adds one phase and not
    // two.
    session.record.Phases[1].answerStartMs += 34;
    // The exposure becomes 2008 ms. At 60 Hz that would pass, but a refresh at 144 Hz lasts only
    // 6.9 ms, so with the rate set on the next line the 8 ms count as off.
    session.record.Phases[3].answerStartMs += 6;
    session.record.Phases[3].refreshHz = 144;
    QCOMPARE(countOf(session), QStringLiteral("2"));
    // Only the finished tasks count: task 4 was never reached.
    session.status = SessionStatus::Interrupted;
    // Tasks 1 to 3 remain, so the phase of task 4 drops out and only the caption of task 2 is
    // left.
    session.tasksDone = 3;
    QCOMPARE(countOf(session), QStringLiteral("1"));
    // Nothing measured (a session finished off from its raw data): not known, not 0.
    session.record.Phases = {};
    // An empty field keeps "not measured" apart from "measured, and none off", which is the 0 seen
    // at the beginning.
    QCOMPARE(countOf(session), QString());
}

// Runs two sessions through separate stores in one folder, as two starts of the program would, and
// then checks the common table: one header, one row per session, and the values by position or by
// column name.
void ResultsStoreTest::studyTableGetsOneRowPerSession() {
    QTemporaryDir dir;
    for (const char* code : {"A1", "A2"}) {
        CompletedSession session = test::completedSession(code, "Имя", test::russianSettings());
        // The second session runs with no operator configured.
        session.identity.operatorName = code == std::string("A1") ? "=оператор" : "";
        // A new store for each session: the second one finds the table already there and must
        // append below the existing header.
        ResultsStore store(dir.path());
        QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
        QVERIFY(store.finishSession(session).ok());
        QVERIFY(store.finishSession(session).ok()); // a repeated call appends nothing more
    }
    const QByteArray bytes = readAll(dir.filePath(QStringLiteral("results.csv")));
    QVERIFY(bytes.startsWith("session_id,code,name,"));
    QCOMPARE(bytes.count("session_id,code,name,"), 1);
    const QList<csv::Record> records = tableRecords(csv::parse(bytes));
    // The header and two rows, although finishSession was called four times.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0).fields, csv::studyTableHeader());
    const QStringList row = records.at(1).fields;
    QCOMPARE(row.size(), csv::studyTableHeader().size());
    QCOMPARE(row.mid(1, 5),
             QStringList({"A1", "Имя", "2026-12-22T10:15:30.250+03:00", "12.500", "47.761"}));
    // Task 1: nine answers, seven recalled, two others, 5.016 s; task 3 nothing.
    QCOMPARE(row.mid(6, 4), QStringList({"9", "7", "2", "5.016"}));
    // The tasks take four columns each from column 6 on, so task 3 begins at 6 + 2 * 4 = 14. Its
    // counts are a real 0 here, unlike the empty answers in the raw data, and its time is kept.
    QCOMPARE(row.mid(14, 4), QStringList({"0", "0", "0", "5.003"}));
    QCOMPARE(row.at(csv::studyTableHeader().indexOf("nplus_mean")), QStringLiteral("4.0000"));
    QCOMPARE(row.at(csv::studyTableHeader().indexOf("protocol_file")),
             QStringLiteral("2026-12-22_10-15-30_A1.txt"));
    // A column missing from the header, or a row that is too short, gives "(none)" instead of an
    // empty string. The test for an empty operator below therefore cannot pass just because the
    // column is absent.
    auto column = [](const QStringList& fields, const char* name) {
        return fields.value(csv::studyTableHeader().indexOf(QLatin1String(name)), "(none)");
    };
    QCOMPARE(column(row, "status"), QStringLiteral("completed"));
    QCOMPARE(column(row, "tasks_done"), QStringLiteral("5"));
    QCOMPARE(column(row, "program_version"), QString::fromLatin1(ApplicationVersion));
    // The operator's name starts with an equals sign and gets the same apostrophe in front as a
    // participant's code would.
    QCOMPARE(column(row, "operator"), QStringLiteral("'=оператор"));
    // The expected host name goes through guardText as well, because the test cannot know what the
    // machine it runs on is called.
    QCOMPARE(column(row, "computer"), csv::guardText(QSysInfo::machineHostName()));
    QVERIFY(!column(row, "computer").isEmpty());
    QCOMPARE(records.at(2).fields.at(1), QStringLiteral("A2"));
    // An operator that was not configured stays an empty field and gets no placeholder.
    QCOMPARE(column(records.at(2).fields, "operator"), QString());
}

// The timing columns come from the tasks done, in the live session and in the row the next
// start writes for a killed one alike; a retest of a code is counted in its table.
void ResultsStoreTest::studyTableSummarisesTheTimingAndCountsRetests() {
    QTemporaryDir dir;
    CompletedSession session = test::completedSession("R1", "Имя", test::russianSettings());
    // Task 2 through the display server: 1016.6 ms of caption, 1983.4 ms of numbers.
    PhaseMarks& task2 = session.record.Phases[1];
    // The phase lengths are differences of onsets: 6016600 - 5000000 = 1016600 µs, written as 1017
    // ms, and 7999900 - 6016600 = 1983300 µs, written as 1983 ms.
    task2.captionOnsetUs = 5'000'000;
    task2.exposureOnsetUs = 6'016'600;
    task2.answerOnsetUs = 7'999'900;
    task2.captionFrame = 300;
    task2.exposureFrame = 361;
    task2.answerFrame = 480;
    task2.onsetSource = OnsetSource::DisplayServer;
    task2.refreshHz = 59.951;
    // A second source among the tasks makes the presenter column read "mixed" for the whole
    // session.
    session.record.Phases[3].onsetSource = OnsetSource::CopyClock; // task 4: 1003 and 2002 ms
    const QStringList header = csv::studyTableHeader();
    // Cuts out the six timing columns, which must stay next to each other, beginning with the
    // presenter.
    auto timing = [&header](const QStringList& row) {
        return row.mid(header.indexOf("presenter"), 6);
    };
    // After the presenter and the rate come the shortest and longest caption, 1003 and 1017 ms,
    // and the shortest and longest exposure, 1983 and 2002 ms.
    const QStringList whole{"mixed", "59.951", "1003", "1017", "1983", "2002"};

    const QStringList codes{"R1", "R2", "R1", "R1"};
    for (const QString& code : codes) {
        CompletedSession next = session;
        next.identity.code = code.toStdString();
        // The address of the element minus that of the first gives the index, so each session
        // starts a minute later than the one before. This works only while the loop variable is a
        // reference into codes; a copy would have an unrelated address.
        next.identity.start.minute += static_cast<int>(&code - codes.data());
        ResultsStore store(dir.path());
        QVERIFY(store.beginSession(next.identity, test::firstLines(next.protocol, 3)).ok());
        QVERIFY(store.finishSession(next).ok());
    }
    // The last one killed after its third task; the next start writes its row.
    {
        CompletedSession killed = session;
        killed.identity.code = "R2";
        // A later hour gives the killed session a start of its own, different from the earlier
        // session with the code R2.
        killed.identity.start.hour += 1;
        ResultsStore store(dir.path());
        QVERIFY(store.beginSession(killed.identity, test::firstLines(killed.protocol, 4)).ok());
        // The store is destroyed at the end of this block without finishSession. What stays is a
        // protocol and raw data holding three tasks, and no row in the table.
        QVERIFY(store.saveProgress(runningSession(killed, 3)).ok());
    }
    // A new store on the same folder finds the unfinished session and writes its row from the
    // files alone, with nothing of the session left in memory.
    const Result<int> finished = ResultsStore(dir.path()).finishInterruptedSessions();
    QVERIFY2(finished.ok(), qPrintable(finished.failure()));
    QCOMPARE(finished.value(), 1);

    const QList<csv::Record> records =
        tableRecords(csv::parse(readAll(dir.filePath("results.csv"))));
    // The header, the four finished sessions and the one finished off afterwards.
    QCOMPARE(records.size(), 6);
    QStringList ordinals;
    for (const csv::Record& record : records.mid(1)) {
        QCOMPARE(record.fields.size(), header.size());
        ordinals << record.fields.at(header.indexOf("session_of_code"));
    }
    // The count runs per code in the order of the rows. The codes are R1, R2, R1, R1 and the
    // killed R2, so R1 is numbered 1, 2, 3 and R2 gets 1 and then 2.
    QCOMPARE(ordinals, (QStringList{"1", "1", "2", "3", "2"}));
    QCOMPARE(timing(records.at(1).fields), whole);
    // Tasks 1 to 3 only: no copy_clock task among them.
    QCOMPARE(timing(records.at(5).fields),
             (QStringList{"display_server", "59.951", "1003", "1017", "1983", "2002"}));

    // Nothing reported: every timing column empty.
    CompletedSession bare = test::completedSession("R3", "Имя", test::russianSettings());
    // Clears the millisecond times too, so there is nothing left from which a length could be
    // worked out.
    for (PhaseMarks& phases : bare.record.Phases)
        phases = PhaseMarks{};
    QCOMPARE(timing(csv::studyTableFields(bare, "id", "p.txt")), QStringList(6, QString()));
}

// StoreNames=protocol: the name is in the protocol and in no CSV file, whichever way a row is
// written, and every reader takes the files as they are.
void ResultsStoreTest::namesStayInTheProtocolWhenAsked() {
    // Makes rows in the three ways there are here: by finishSession, from the raw data of a killed
    // session, and from a protocol alone. Then it searches every visible file for the name.
    QTemporaryDir dir;
    // Kept as UTF-8 bytes, so it can be looked for in the raw content of a file whatever the
    // format.
    const QByteArray name = QByteArrayLiteral("Секретова С.С.");
    const CompletedSession session =
        test::completedSession("N1", name.toStdString(), test::russianSettings());
    // Every store in this test has to come from here. The setting belongs to the store object, so
    // one made without it, even just to finish off old sessions, could write the name into the
    // table.
    auto store = [&dir] {
        auto s = std::make_unique<ResultsStore>(dir.path());
        s->setNameStorage(NameStorage::ProtocolOnly);
        return s;
    };
    QString raw;
    {
        auto whole = store();
        QVERIFY(whole->beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
        QVERIFY(whole->finishSession(session).ok());
        raw = whole->rawDataFilePath();
    }
    {
        CompletedSession killed = session;
        killed.identity.start.hour += 1;
        auto k = store();
        QVERIFY(k->beginSession(killed.identity, test::firstLines(killed.protocol, 4)).ok());
        QVERIFY(k->saveProgress(runningSession(killed, 2)).ok());
    }
    {
        CompletedSession early = session;
        // This session ends before any progress is saved, so only its protocol exists. Its row has
        // to come from there, where the name is present, and must still leave the name out.
        early.identity.start.hour += 2;
        auto e = store();
        QVERIFY(e->beginSession(early.identity, test::firstLines(early.protocol, 3)).ok());
    }
    const Result<int> finished = store()->finishInterruptedSessions();
    QVERIFY2(finished.ok(), qPrintable(finished.failure()));
    // The killed and the early session; the first one was finished properly and is not taken up
    // again.
    QCOMPARE(finished.value(), 2);

    int protocols = 0;
    const QStringList csvFiles = QDir(dir.path()).entryList({"*.csv"}, QDir::Files);
    QCOMPARE(csvFiles.size(), 3); // two raw data files and the study table
    // The listing also covers datapackage.json, which falls under the branch that forbids the
    // name.
    for (const QString& file : QDir(dir.path()).entryList(QDir::Files)) {
        const QByteArray bytes = readAll(dir.filePath(file));
        if (file.endsWith(".txt")) {
            QVERIFY2(bytes.contains(name), qPrintable(file));
            ++protocols;
        } else {
            QVERIFY2(!bytes.contains(name), qPrintable(file));
        }
    }
    QCOMPARE(protocols, 3);
    const QList<csv::Record> rows = tableRecords(csv::parse(readAll(dir.filePath("results.csv"))));
    // The header and three rows: the early session gets one even without a raw data file.
    QCOMPARE(rows.size(), 4);
    for (const csv::Record& row : rows.mid(1)) {
        QCOMPARE(row.fields.at(csv::studyTableHeader().indexOf("code")), QStringLiteral("N1"));
        QCOMPARE(row.fields.at(csv::studyTableHeader().indexOf("name")), QString());
    }

    // --reprint: the protocol of the files, an empty name in it.
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    // Works from the raw data file of the finished session, in which the name field is empty, and
    // must still succeed.
    QCOMPARE(reprint(raw, test::russianSettings(), outStream, errStream), 0);
    QVERIFY2(out.contains(QStringLiteral("Код: N1  Имя:   Дата ПФО: ")), qPrintable(out));
    QVERIFY(!out.contains(QString::fromUtf8(name)));
}

// Unless the folder is shared, what the store makes is the user's alone, locks and the
// package included.
void ResultsStoreTest::newFilesAreTheUsersAlone() {
#ifdef Q_OS_WIN
    QSKIP("Windows keeps the user's files in the profile; there is no umask");
#else
    // Needs three steps in this order: set a loose mask, let the program tighten it, then let the
    // store create files. The modes read back at the end show that nothing overrides the mask.
    QTemporaryDir dir;
    // Starts from a common mask that lets others read, so that the tightening has something to
    // change. The former mask is kept for the end.
    const mode_t previous = ::umask(022);
    sys::keepNewFilesPrivate();
    // The mask can only be read by setting another one. The old one is put in for a moment, and
    // the line after the check brings the tightened one back before anything is created.
    const mode_t inForce = ::umask(previous);
    QCOMPARE(inForce, mode_t(077));
    ::umask(inForce);
    // Uses lstat, so that a link would be judged itself and not by what it points to. A failed
    // call returns 07777, which none of the expected modes equals.
    auto mode = [](const QString& path) {
        struct stat status {};
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                          : mode_t(07777);
    };
    // Two levels are missing, so the test sees the mode of the parent made along the way as well
    // as that of the folder.
    const QString folder = dir.filePath(QStringLiteral("new/results"));
    const CompletedSession session = test::completedSession("P1", "Имя", test::russianSettings());
    {
        ResultsStore store(folder);
        QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
        QVERIFY(store.saveProgress(runningSession(session, 1)).ok());
        // The session's lock while it runs.
        const QStringList locks = QDir(folder).entryList({".*.lock"}, QDir::Files | QDir::Hidden);
        // The lock exists only while the session runs, so its mode has to be read before
        // finishSession.
        QCOMPARE(locks.size(), 1);
        QCOMPARE(mode(QDir(folder).filePath(locks.first())), mode_t(0600));
        QVERIFY(store.finishSession(session).ok());
    }
    ::umask(previous);
    // A folder asked for with 0777 under the mask 077 gets 0700; a file asked for with 0666 gets
    // 0600.
    QCOMPARE(mode(dir.filePath("new")), mode_t(0700));
    QCOMPARE(mode(folder), mode_t(0700));
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are listed too, so the count of four also shows that the lock is gone.
    QCOMPARE(files.size(), 4); // protocol, raw data, study table, datapackage.json
    // The name is paired with the mode so that a failure message tells which file is meant.
    for (const QString& file : files)
        QCOMPARE(std::pair(file, mode(QDir(folder).filePath(file))), std::pair(file, mode_t(0600)));
#endif
}

// Starts with a folder that cannot be made, lets every call fail, then removes the obstacle and
// finishes with the same store. No earlier call has to have succeeded for finishSession to write
// everything.
void ResultsStoreTest::unusableFolderIsReportedAndRetried() {
    QTemporaryDir dir;
    // Root ignores permissions, so the folder is made impossible: its parent is a file.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString folder = blocker + QStringLiteral("/results");
    const CompletedSession session = test::completedSession("B7", "Имя", test::russianSettings());
    ResultsStore store(folder);

    Result<> status = store.beginSession(session.identity, test::firstLines(session.protocol, 3));
    QVERIFY(!status.ok());
    const QString message = status.failure();
    QVERIFY2(message.contains(QStringLiteral("папку результатов «%1»").arg(folder)),
             qPrintable(status.failure()));
    // The message has to name the file that stands in the way, not only the folder that could not
    // be made.
    QVERIFY2(message.contains(QStringLiteral("«%1» — это файл, а не папка").arg(blocker)),
             qPrintable(status.failure()));
    QVERIFY(store.protocolFilePath().isEmpty());

    // A failed start does not end the session. Later calls try again and report their own failure.
    status = store.saveProtocol(test::firstLines(session.protocol, 4));
    QVERIFY(!status.ok());
    status = store.finishSession(session);
    QVERIFY(!status.ok());
    QVERIFY2(status.failure().contains(QStringLiteral("results.csv")),
             qPrintable(status.failure()));

    // With the blocking file gone, the path can be made, and the next call does so without a new
    // beginSession.
    QVERIFY(QFile::remove(blocker));
    status = store.finishSession(session);
    QVERIFY2(status.ok(), qPrintable(status.failure()));
    QCOMPARE(readAll(store.protocolFilePath()), joined(session.protocol));
    QVERIFY(QFileInfo::exists(store.rawDataFilePath()));
    // The header and one row: the failed attempt to finish leaves nothing behind that would double
    // the row.
    QCOMPARE(tableRecords(csv::parse(readAll(store.studyTableFilePath()))).size(), 2);
}

// Uses a device that can be switched to fail in the middle of a write. It covers without special
// rights what the full disk test does on a real mount.
void ResultsStoreTest::failedWriteKeepsTheLastGoodProtocol() {
    QTemporaryDir dir;
    SwitchableDisk disk;
    // Twenty bytes are accepted before the error, so the failure comes after part of the text was
    // written and not when the file is opened.
    disk.budget = 20;
    const CompletedSession session = test::completedSession("C3", "Имя", test::russianSettings());
    ResultsStore store(dir.path(), disk.devices());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    const QString file = store.protocolFilePath();

    *disk.failing = true;
    const Result<> status = store.saveProtocol(test::firstLines(session.protocol, 4));
    QVERIFY(!status.ok());
    const QString message = status.failure();
    QVERIFY2(message.contains(QStringLiteral("в папку «%1»").arg(dir.path())),
             qPrintable(status.failure()));
    QVERIFY2(message.contains(QStringLiteral("недостаточно места на диске")),
             qPrintable(status.failure()));
    // The file still has the three earlier lines in full, although part of the new version had
    // already been written. Writing over the old file in place would fail here.
    QCOMPARE(readAll(file), joined(test::firstLines(session.protocol, 3)));

    *disk.failing = false;
    QVERIFY(store.saveProtocol(test::firstLines(session.protocol, 4)).ok());
    QCOMPARE(readAll(file), joined(test::firstLines(session.protocol, 4)));
    // The abandoned attempt leaves no visible file behind. The lock of the running session is
    // hidden and is not listed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
}

void ResultsStoreTest::failedAppendLeavesNoPartOfTheRow() {
    QTemporaryDir dir;
    const CompletedSession earlier = test::completedSession("D1", "Имя", test::russianSettings());
    ResultsStore earlierStore(dir.path());
    // Called without beginSession: finishSession alone is enough to write the files of a session.
    QVERIFY(earlierStore.finishSession(earlier).ok());
    const QString table = dir.filePath(QStringLiteral("results.csv"));
    // The table with one good row, kept byte for byte as the measure for what comes after the
    // failure.
    const QByteArray before = readAll(table);

    SwitchableDisk disk;
    disk.budget = 40;      // part of the row reaches the file before the disk is full
    disk.healthyFirst = 2; // the raw data and the protocol, which go before the row
    const CompletedSession session = test::completedSession("D2", "Имя", test::russianSettings());
    ResultsStore store(dir.path(), disk.devices());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    *disk.failing = true;
    const Result<> status = store.finishSession(session);
    QVERIFY(!status.ok());
    QVERIFY2(status.failure().contains(
                 QStringLiteral("таблицу «results.csv» в папке «%1»").arg(dir.path())),
             qPrintable(status.failure()));
    // Forty bytes of the row were accepted, so equality means the table was brought back to its
    // former length. Otherwise the next row would be joined to a fragment.
    QCOMPARE(readAll(table), before);

    *disk.failing = false;
    // The same store repeats the whole finish. The row that failed must not count as written, or
    // D2 would be missing from the table.
    QVERIFY(store.finishSession(session).ok());
    const QList<csv::Record> records = tableRecords(csv::parse(readAll(table)));
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(2).fields.at(1), QStringLiteral("D2"));
    // The earlier rows are the untouched beginning of the file, so the retry appended and did not
    // rewrite them.
    QVERIFY(readAll(table).startsWith(before));
}

// Two real processes append to one table at the same time, since locking between processes cannot
// be shown within one. Afterwards every row must be whole and none may be lost.
void ResultsStoreTest::twoProcessesAppendWholeRows() {
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString folder = dir.filePath(QStringLiteral("results"));
    constexpr int Rows = 30;
    QProcess first;
    QProcess second;
    for (auto [process, tag] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The helper is told the folder, a tag for its rows, how many to write, and the path of
        // the start file.
        process->start(QStringLiteral(VZP_APPEND_HELPER),
                       {folder, QString::fromLatin1(tag), QString::number(Rows), go});
        QVERIFY(process->waitForStarted());
    }
    // The start file is made only when both processes are running, so that their writing overlaps
    // and one does not finish before the other has started.
    QFile start(go);
    QVERIFY(start.open(QIODevice::WriteOnly));
    start.close();
    for (QProcess* process : {&first, &second}) {
        QVERIFY(process->waitForFinished(120000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }

    const QByteArray bytes = readAll(folder + QStringLiteral("/results.csv"));
    QVERIFY(bytes.startsWith("session_id,code,name,"));
    // Both processes may find the folder without a table. Still, just one of them may write the
    // header.
    QCOMPARE(bytes.count("session_id,code,name,"), 1);
    const auto parsed = csv::parse(bytes);
    QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
    const QList<csv::Record> records = parsed.value();
    // One header and 2 * 30 rows make 61 records.
    QCOMPARE(records.size(), 1 + 2 * Rows);
    QCOMPARE(records.at(0).fields, csv::studyTableHeader());
    QMap<QString, int> perProcess;
    for (const csv::Record& record : records.mid(1)) {
        QCOMPARE(record.fields.size(), csv::studyTableHeader().size());
        const QString name = record.fields.at(2);
        // The name ends in 3000 letters of two bytes, so a row is over 6000 bytes long. Rows mixed
        // into each other would break this ending or the number of fields.
        QVERIFY2(name.endsWith(QString(3000, u'ж')), qPrintable(name.left(40)));
        // The part before the first hyphen is the tag of the process. Counting by tag shows a loss
        // on one side that the total alone would not assign.
        ++perProcess[name.section(u'-', 0, 0)];
    }
    QCOMPARE(perProcess.value(QStringLiteral("first")), Rows);
    QCOMPARE(perProcess.value(QStringLiteral("second")), Rows);
}

// Saves a session to another folder without beginning it in the store's own folder, as when the
// usual place cannot be used.
void ResultsStoreTest::copiesGoToTheChosenFolder() {
    QTemporaryDir dir;
    const CompletedSession session = test::completedSession("E5", "Имя", test::russianSettings());
    ResultsStore store(dir.filePath(QStringLiteral("results")));
    const QString other = dir.filePath(QStringLiteral("флешка"));
    QVERIFY(QDir().mkpath(other));
    Result<> status = store.saveCopies(other, session);
    QVERIFY2(status.ok(), qPrintable(status.failure()));
    // All of the session's files, with their usual names.
    const QString base = QStringLiteral("2026-12-22_10-15-30_E5");
    QCOMPARE(readAll(other + u'/' + base + QStringLiteral(".txt")), joined(session.protocol));
    QVERIFY(csv::parseRawData(readAll(other + u'/' + base + QStringLiteral(".csv"))).ok());
    // The chosen folder gets a study table of its own, with a header and this session's row.
    QCOMPARE(tableRecords(csv::parse(readAll(other + QStringLiteral("/results.csv")))).size(), 2);

    // A folder below a file cannot be made.
    const QString impossible = other + u'/' + base + QStringLiteral(".txt/x");
    status = store.saveCopies(impossible, session);
    QVERIFY(!status.ok());
    // The message names the folder that was asked for, so the operator can tell which choice
    // failed.
    QVERIFY2(status.failure().contains(QStringLiteral("«%1»").arg(impossible)),
             qPrintable(status.failure()));
}

// The rows fix the order of precedence: the command line, then the setting, then a folder under
// the user's documents. An empty string means that the source says nothing.
void ResultsStoreTest::resultsFolderChoice_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QTest::newRow("command line wins") << "/run/a"
                                       << "/set/b"
                                       << "/run/a";
    QTest::newRow("setting without command line") << ""
                                                  << "/set/b"
                                                  << "/set/b";
    QTest::newRow("documents by default") << ""
                                          << "" << documents + "/DELK.VZP-5";
    // The result is absolute and tidied up: "out/.." cancels out, so the folder is res directly
    // under the current one.
    QTest::newRow("relative to the current folder") << "out/../res"
                                                    << "" << QDir::currentPath() + "/res";
}

void ResultsStoreTest::resultsFolderChoice() {
    QFETCH(QString, commandLine);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    QCOMPARE(resolveResultsFolder(commandLine, setting), expected);
}

// Goes through a session while the disk is full and checks the folder after three failed calls.
// Then it makes room and finishes with the same store.
void ResultsStoreTest::fullDiskKeepsTheLastGoodFiles() {
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath(QStringLiteral("small")));
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root; the failing device covers the same ground");
    const QString folder = dir.filePath(QStringLiteral("small/results"));
    const CompletedSession session = test::completedSession("F1", "Имя", test::russianSettings());
    ResultsStore store(folder);
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    // A first save while there is still room, so that there is a good version of the raw data to
    // lose.
    QVERIFY(store.saveProgress(runningSession(session, 1)).ok());
    const QString protocol = store.protocolFilePath();
    const QString raw = store.rawDataFilePath();
    const QByteArray rawBefore = readAll(raw);

    disk.fill();
    Result<> status = store.saveProtocol(test::firstLines(session.protocol, 4));
    QVERIFY(!status.ok());
    QVERIFY2(status.failure().contains(QStringLiteral("недостаточно места на диске")),
             qPrintable(status.failure()));
    QVERIFY2(status.failure().contains(folder), qPrintable(status.failure()));
    // Each writing call has to report the cause by itself; an error met earlier does not silence
    // the later ones.
    status = store.saveProgress(runningSession(session, 2));
    QVERIFY2(status.failure().contains(QStringLiteral("недостаточно места на диске")),
             qPrintable(status.failure()));
    status = store.finishSession(session);
    QVERIFY(!status.ok());
    // The text about missing rights must not appear: it would send the operator to check
    // permissions when the disk only needs room.
    QVERIFY2(status.failure().contains(QStringLiteral("results.csv")) &&
                 status.failure().contains(QStringLiteral("недостаточно места на диске")) &&
                 !status.failure().contains(QStringLiteral("прав")),
             qPrintable(status.failure()));
    // The last good versions, whole; no empty table, no temporary file.
    QCOMPARE(readAll(protocol), joined(test::firstLines(session.protocol, 3)));
    QCOMPARE(readAll(raw), rawBefore);
    // The session is not finished: its lock stays with it.
    const QString lock = u'.' + QFileInfo(raw).completeBaseName() + QStringLiteral(".lock");
    // Each entry of the listing is a name and its size. The lock comes first because a dot sorts
    // before a digit, and .csv precedes .txt. Comparing the full list also rules out an empty
    // results.csv and temporary files.
    QCOMPARE(listing(folder),
             QStringList({lock + u' ' + QString::number(QFileInfo(folder + u'/' + lock).size()),
                          QFileInfo(raw).fileName() + u' ' + QString::number(rawBefore.size()),
                          QFileInfo(protocol).fileName() + u' ' +
                              QString::number(readAll(protocol).size())}));

    // Room is made without a new store, so this shows that the failed calls left it able to go on.
    disk.makeRoom();
    status = store.finishSession(session);
    QVERIFY2(status.ok(), qPrintable(status.failure()));
    QCOMPARE(readAll(protocol), joined(session.protocol));
    const auto parsed = csv::parseRawData(readAll(raw));
    QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
    // The status in the raw data turns to completed only now; before, the file still described a
    // running session with one task.
    QCOMPARE(parsed.value().status, SessionStatus::Completed);
}

// The disk is full before anything is written, so checkFolder must find the lack of space before
// the participant starts.
void ResultsStoreTest::fullDiskFromTheStartIsFoundBeforeTheSession() {
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath(QStringLiteral("small")));
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root; the failing device covers the same ground");
    const QString folder = dir.filePath(QStringLiteral("small"));
    disk.fill();
    ResultsStore store(folder);
    // The folder exists, so a look at it is not enough: the call has to fail for want of space and
    // say so.
    Result<> status = store.checkFolder();
    QVERIFY(!status.ok());
    QVERIFY2(status.failure().contains(QStringLiteral("«%1»").arg(folder)) &&
                 status.failure().contains(QStringLiteral("недостаточно места на диске")),
             qPrintable(status.failure()));

    const CompletedSession session = test::completedSession("F2", "Имя", test::russianSettings());
    // Both calls fail, and neither may leave an empty file, which could later be taken for an
    // interrupted session or a table.
    QVERIFY(!store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    QVERIFY(!store.finishSession(session).ok());
    // Nothing a later run could take for results: only the filler is there.
    QVERIFY2(listing(folder).size() == 1 &&
                 listing(folder).first().startsWith(QStringLiteral("filler ")),
             qPrintable(listing(folder).join(u',')));
}

// The library that writes workbooks words its failures in English; the operator reads the cause
// in Russian, and no half-made workbook is left at the chosen name.
void ResultsStoreTest::workbookOnAFullDiskSaysWhyInRussian() {
    if (!xlsxExportAvailable())
        QSKIP("this build writes no workbooks");
    QTemporaryDir dir;
    SmallDisk disk(dir.filePath(QStringLiteral("small")));
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root");
    // The results lie on the ordinary disk and can be read; only the place for the workbook is
    // full. The failure can then come from nothing but the writing.
    const QString folder = dir.filePath(QStringLiteral("results"));
    const CompletedSession session = test::completedSession("X1", "Имя", test::russianSettings());
    {
        ResultsStore store(folder);
        QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
        QVERIFY(store.finishSession(session).ok());
    }
    disk.fill();
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Temporary files are sent to the full disk too, so the export cannot get round the lack of
    // space by building the book elsewhere.
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("small"))));
    // The book is made beside its name: the full disk is where it goes.
    const QString out = dir.filePath(QStringLiteral("small/book.xlsx"));
    const Result<WorkbookWritten> exported = exportXlsx(folder, out);
    // Put back before the checks, because each of them leaves the function when it fails and the
    // later tests need their temporary folders.
    qputenv("TMPDIR", oldTemp);
    QVERIFY(!exported.ok());
    QVERIFY2(exported.failure().contains(QStringLiteral("недостаточно места на диске")),
             qPrintable(exported.failure()));
    // Apart from the names in quotes.
    static const QRegularExpression english(QStringLiteral("[A-Za-z]{3,}"));
    // Paths in guillemets may hold Latin letters and are cut out first, as is the word Excel.
    // Three or more Latin letters in a row in what remains would be English wording passed on from
    // the library.
    static const QRegularExpression quoted(QStringLiteral("«[^»]*»"));
    QString words = exported.failure();
    words.remove(quoted).remove(QStringLiteral("Excel"));
    QVERIFY2(!words.contains(english), qPrintable(exported.failure()));
    QVERIFY(!QFileInfo::exists(out));
    // Looks for leftovers under a name with "export" in it, hidden ones included, since a
    // half-made book need not be at the chosen name.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("small")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral("export")),
             QStringList());
}

// The rows combine the file that is replaced with the moment it happens. The protocol and the raw
// data can move to another name, while the study table has one fixed name, so the last two rows
// expect a refusal.
void ResultsStoreTest::plantedLinksAreNeverWrittenThrough_data() {
    QTest::addColumn<QString>("name");     // which file the link is planted at
    QTest::addColumn<int>("moment");       // 0 practice screen, 1 during the test, 2 at completion
    QTest::addColumn<bool>("refusedFile"); // the session still gets all its files elsewhere
    QTest::newRow("protocol, on the practice screen") << "txt" << 0 << true;
    QTest::newRow("protocol, during task 5") << "txt" << 1 << true;
    QTest::newRow("raw data, before the first answer period") << "csv" << 0 << true;
    QTest::newRow("raw data, during task 5") << "csv" << 1 << true;
    QTest::newRow("study table, before completion") << "results.csv" << 2 << false;
    QTest::newRow("study table, a hard link") << "results.csv hard" << 2 << false;
}

// Plants a link to a file outside the folder where the store is about to write. Whatever else
// happens, that outside file must keep its content.
void ResultsStoreTest::plantedLinksAreNeverWrittenThrough() {
    QFETCH(QString, name);
    QFETCH(int, moment);
    QFETCH(bool, refusedFile);
    // The ending " hard" in the row's name is only a switch for the kind of link. It is cut off
    // before the name is used as a file name.
    const bool hard = name.endsWith(QStringLiteral(" hard"));
    name.remove(QStringLiteral(" hard"));
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("results"));
    const QString target = dir.filePath(QStringLiteral("outside.txt"));
    {
        QFile outside(target);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("not yours");
    }
    const CompletedSession session = test::completedSession("G1", "Имя", test::russianSettings());
    ResultsStore store(folder);
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    const QString base = QFileInfo(store.protocolFilePath()).completeBaseName();
    // The table's name is fixed, while the other two are the session's base name with the
    // extension from the row, so the path is known only after beginSession.
    const QString at = name == u"results.csv" ? QDir(folder).filePath(name)
                                              : QDir(folder).filePath(base + u'.' + name);
    // Removes what the store has written there first, because a link cannot be made at a name that
    // exists.
    auto plant = [&] {
        QFile::remove(at);
#ifndef Q_OS_WIN
        if (hard) {
            // A hard link is an ordinary file to most checks, being a second name for the same
            // content. Appending to it would change the outside file just as a symbolic link
            // would.
            QCOMPARE(
                ::link(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()),
                0);
            return;
        }
#endif
        QVERIFY(QFile::link(target, at));
    };
#ifdef Q_OS_WIN
    if (hard)
        QSKIP("hard links are made the POSIX way here");
#endif
    if (moment == 0)
        plant();
    QVERIFY(store.saveProtocol(test::firstLines(session.protocol, 4)).ok());
    // For moment 1 the link comes just before the fourth save, so three good versions of the raw
    // data were written under the old name.
    for (int tasks = 1; tasks <= 4; ++tasks) {
        if (moment == 1 && tasks == 4)
            plant();
        QVERIFY(store.saveProgress(runningSession(session, tasks)).ok());
    }
    if (moment == 2)
        plant();
    const Result<> status = store.finishSession(session);

    // The point of the test: nothing reached the file behind the link, in any row.
    QCOMPARE(readAll(target), QByteArray("not yours"));
    // A hard link cannot be told from a file by isSymLink, so only the symbolic ones are checked
    // for still being there.
    QVERIFY(hard || QFileInfo(at).isSymLink()); // left alone
    if (refusedFile) {
        QVERIFY2(status.ok(), qPrintable(status.failure()));
        // The session went on under the next free name, all of it.
        QVERIFY(QFileInfo(store.protocolFilePath()).completeBaseName() != base);
        QCOMPARE(readAll(store.protocolFilePath()), joined(session.protocol));
        // The raw data moves together with the protocol even when the link was planted at only one
        // of them, so the pair keeps a common base name.
        QCOMPARE(QFileInfo(store.rawDataFilePath()).completeBaseName(),
                 QFileInfo(store.protocolFilePath()).completeBaseName());
        QVERIFY(!QFileInfo(store.rawDataFilePath()).isSymLink());
    } else {
        // The table has no other name to go to, so the finish fails, and the message must name the
        // file and say that a link is the reason.
        QVERIFY(!status.ok());
        QVERIFY2(status.failure().contains(QStringLiteral("results.csv")) &&
                     status.failure().contains(QStringLiteral("ссылка")),
                 qPrintable(status.failure()));
    }
}

// The folder is held from the session's start: swapped for a link meanwhile, the link's target
// gets nothing and the session's files stay together in the folder that was checked.
void ResultsStoreTest::folderSwappedForALinkGetsNothing() {
#ifdef Q_OS_WIN
    QSKIP("a held folder cannot be renamed there");
#else
    // Renames the results folder in mid-session and puts a link at its old path. Calls that looked
    // the path up again would write into the link's target.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("results"));
    const QString moved = dir.filePath(QStringLiteral("results.moved"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const CompletedSession session = test::completedSession("S1", "Имя", test::russianSettings());
    ResultsStore store(folder);
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok());
    const QString base = QFileInfo(store.protocolFilePath()).completeBaseName();
    // The rename keeps the folder itself, only under a new name. A store that holds the folder
    // open can still write in it.
    QVERIFY(QDir().rename(folder, moved));
    QVERIFY(QFile::link(elsewhere, folder));

    QVERIFY(store.saveProtocol(test::firstLines(session.protocol, 4)).ok());
    for (int tasks = 1; tasks <= 4; ++tasks)
        QVERIFY(store.saveProgress(runningSession(session, tasks)).ok());
    const Result<> finished = store.finishSession(session);
    QVERIFY2(finished.ok(), qPrintable(finished.failure()));

    // Not even a temporary file or a lock may turn up behind the link.
    QCOMPARE(listing(elsewhere), QStringList());
    QCOMPARE(readAll(QDir(moved).filePath(base + QStringLiteral(".txt"))),
             joined(session.protocol));
    const auto raw =
        csv::parseRawData(readAll(QDir(moved).filePath(base + QStringLiteral(".csv"))));
    QVERIFY2(raw.ok(), qPrintable(raw.failure()));
    QCOMPARE(raw->status, SessionStatus::Completed);
    // The study table is made only at the finish, after the swap, and it too lands in the folder
    // held since the start.
    QCOMPARE(tableRecords(csv::parse(readAll(QDir(moved).filePath("results.csv")))).size(), 2);
    QVERIFY(QFileInfo::exists(QDir(moved).filePath(QStringLiteral("datapackage.json"))));
    // The lock is removed in the moved folder as well; left there, it would outlast its finished
    // session.
    QVERIFY(!QFileInfo::exists(QDir(moved).filePath(u'.' + base + QStringLiteral(".lock"))));
#endif
}

// The column rowWritten tells whether a row can still be stored. A pipe in place of the table or
// its lock prevents that, while one at a session's lock only costs that base name.
void ResultsStoreTest::plantedPipesNeverHoldTheProgramUp_data() {
    QTest::addColumn<QString>("name"); // where the pipe is planted
    QTest::addColumn<bool>("rowWritten");
    QTest::newRow("the study table") << "results.csv" << false;
    QTest::newRow("the study table's lock") << "results.csv.lock" << false;
    // This has to equal the lock name the session of the test would take: a dot, the start time,
    // the code P1 and the ending. With another code or start the pipe would stand in nobody's way.
    QTest::newRow("the session's lock") << ".2026-12-22_10-15-30_P1.lock" << true;
}

// A named pipe waits for a writer that never comes: the session goes on under another name, or
// the failure is reported, and a later start finishes off what it can, all without waiting.
void ResultsStoreTest::plantedPipesNeverHoldTheProgramUp() {
#ifdef Q_OS_WIN
    QSKIP("no named pipes in a folder on Windows");
#else
    // The store runs in a second thread while this one keeps the time. A call stuck on the pipe
    // then ends in a failure with a message, and the test program does not hang.
    QFETCH(QString, name);
    QFETCH(bool, rowWritten);
    QTemporaryDir dir;
    const QString pipe = dir.filePath(name);
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const CompletedSession session = test::completedSession("P1", "Имя", test::russianSettings());
    // The worker only collects plain values. They are checked in the main thread after it has
    // ended, since a failing check returns from the function it stands in.
    struct Outcome {
        bool kept = false;
        QString recovered; // a later start's failure
        bool begun = false;
        QString finished;
    };
    auto run = std::async(std::launch::async, [&] {
        Outcome outcome;
        {
            ResultsStore killed(dir.path());
            outcome.kept =
                killed.beginSession(session.identity, test::firstLines(session.protocol, 4)) &&
                killed.saveProgress(runningSession(session, 2));
        }
        // An empty text means success, so the result can be handed over without its status.
        outcome.recovered = ResultsStore(dir.path()).finishInterruptedSessions().failure();
        ResultsStore store(dir.path());
        outcome.begun =
            store.beginSession(session.identity, test::firstLines(session.protocol, 3)).ok();
        outcome.finished = store.finishSession(session).failure();
        return outcome;
    });
    // Ten seconds are far more than these few small files take, so running out of time means that
    // something waits on the pipe.
    if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets every blocked reader go, so that the test can end and say why.
        do {
            // Opening for writing without blocking succeeds only when a reader is waiting. Opening
            // and closing then releases that reader with an end of file. It is repeated because
            // the worker may block at the pipe again, and the future would wait for it on leaving
            // the function.
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        } while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
        QFAIL("a pipe in the results folder held the program up");
    }
    const Outcome outcome = run.get();
    QVERIFY(outcome.kept);
    QVERIFY(outcome.begun);
    if (rowWritten) {
        QVERIFY2(outcome.recovered.isEmpty(), qPrintable(outcome.recovered));
        QVERIFY2(outcome.finished.isEmpty(), qPrintable(outcome.finished));
        const QList<csv::Record> rows =
            tableRecords(csv::parse(readAll(dir.filePath(QStringLiteral("results.csv")))));
        // The header and two rows. The session whose lock name is blocked runs under another base
        // name and loses nothing.
        QCOMPARE(rows.size(), 3); // the interrupted session and the completed one
    } else {
        // Finishing off the old session and finishing the new one both need the table, so both
        // must report that a file there is not a regular one.
        for (const QString& failure : {outcome.recovered, outcome.finished})
            QVERIFY2(failure.contains(QStringLiteral("не обычный файл")), qPrintable(failure));
    }
    // The pipe exists and is still not a regular file: the store neither deleted it nor put a file
    // of its own in its place.
    QVERIFY(QFileInfo(pipe).exists() && !QFileInfo(pipe).isFile()); // left alone
#endif
}

// Saves after each task but the last and reads the file back every time, as a start after a kill
// would find it.
void ResultsStoreTest::rawDataHoldsTheFinishedTasksAsTheyGo() {
    QTemporaryDir dir;
    const CompletedSession session = test::completedSession("H1", "Имя", test::russianSettings());
    ResultsStore store(dir.path());
    QVERIFY(store.beginSession(session.identity, test::firstLines(session.protocol, 4)).ok());
    // The last task is left out because finishSession writes the complete data; here the status
    // has to stay at running.
    for (int tasks = 1; tasks < TaskCount; ++tasks) {
        QVERIFY(store.saveProgress(runningSession(session, tasks)).ok());
        const auto parsed = csv::parseRawData(readAll(store.rawDataFilePath()));
        QVERIFY2(parsed.ok(), qPrintable(parsed.failure()));
        const csv::RawSession& raw = parsed.value();
        QCOMPARE(raw.status, SessionStatus::Running);
        QCOMPARE(raw.tasksDone, tasks);
        for (int p = 1; p <= PositionCount; ++p)
            QCOMPARE(raw.answers(tasks, p), session.record.Answers(tasks, p));
    }
    QVERIFY(!QFileInfo::exists(store.studyTableFilePath())); // no row while it runs
}

void ResultsStoreTest::olderStudyTableIsContinuedUnderItsOwnHeader_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("lastColumn");
    QTest::newRow("first release: ends with protocol_file") << "results-ending-protocol_file.csv"
                                                            << "protocol_file";
    QTest::newRow("interrupted sessions: ends with tasks_done") << "results-ending-tasks_done.csv"
                                                                << "tasks_done";
}

// An older table is never rewritten: it goes on under its own header, and results-2.csv beside
// it gets the same rows with every column. Finishing again, or after a kill, adds nothing twice.
void ResultsStoreTest::olderStudyTableIsContinuedUnderItsOwnHeader() {
    QFETCH(QString, fixture);
    QFETCH(QString, lastColumn);
    QTemporaryDir dir;
    // The fixtures are real tables with a shorter header. The bytes are kept to prove later that
    // nothing in them was touched.
    const QByteArray older = readAll(QFINDTESTDATA(QStringLiteral("fixtures/") + fixture));
    QVERIFY(!older.isEmpty());
    const QString table = dir.filePath(QStringLiteral("results.csv"));
    QVERIFY(QFile::copy(QFINDTESTDATA(QStringLiteral("fixtures/") + fixture), table));
    const QList<csv::Record> before = tableRecords(csv::parse(older));
    const QStringList olderHeader = before.at(0).fields;
    // Checks the fixture itself: with a wrong file the rest of the test would compare against a
    // header it was not meant for.
    QCOMPARE(olderHeader.last(), lastColumn);

    CompletedSession completed = test::completedSession("N1", "Имя", test::russianSettings());
    completed.identity.operatorName = "оператор";
    {
        ResultsStore store(dir.path());
        QVERIFY(store.beginSession(completed.identity, test::firstLines(completed.protocol, 3)));
        const Result<> finished = store.finishSession(completed);
        QVERIFY2(finished.ok(), qPrintable(finished.failure()));
        // A second finish must add no row to either of the two tables.
        QVERIFY(store.finishSession(completed).ok());
    }
    // Needs a start of its own, so that its id and file names differ from those of N1. The last
    // value is the offset from UTC in seconds: 3 * 3600 = 10800, three hours.
    const CompletedSession cut = test::completedSession(
        "N2", "Имя", test::russianSettings(), WallTime{2026, 12, 22, 11, 0, 0, 0, 3 * 3600});
    {
        ResultsStore killed(dir.path());
        QVERIFY(killed.beginSession(cut.identity, test::firstLines(cut.protocol, 4)).ok());
        QVERIFY(killed.saveProgress(runningSession(cut, 2)).ok());
    }
    // The first start writes the row of the killed session and reports one. The second finds
    // nothing left to do and reports zero.
    for (int run = 1; run <= 2; ++run) {
        const Result<int> finished = ResultsStore(dir.path()).finishInterruptedSessions();
        QVERIFY2(finished.ok(), qPrintable(finished.failure()));
        QCOMPARE(finished.value(), run == 1 ? 1 : 0);
    }

    const QByteArray continued = readAll(table);
    // The old bytes are the unchanged beginning of the file, header included.
    QVERIFY(continued.startsWith(older));
    const QList<csv::Record> oldRows = tableRecords(csv::parse(continued));
    const QList<csv::Record> newRows =
        tableRecords(csv::parse(readAll(dir.filePath(QStringLiteral("results-2.csv")))));
    // before counts the old header too, so the two additional records are the rows of N1 and N2.
    QCOMPARE(oldRows.size(), before.size() + 2);
    QCOMPARE(newRows.size(), 3);
    QCOMPARE(newRows.at(0).fields, csv::studyTableHeader());
    const QStringList header = csv::studyTableHeader();
    for (int k = 1; k <= 2; ++k) {
        const QStringList whole = newRows.at(k).fields;
        // The added rows begin at index before.size(). With k = 1 the index before.size() - 1 + k
        // is exactly that, and it pairs with row 1 of the new table.
        const QStringList cutDown = oldRows.at(before.size() - 1 + k).fields;
        QCOMPARE(whole.size(), header.size());
        // The old row has to equal the beginning of the full one. This holds only while new
        // columns are added at the end of the header and not between older ones.
        QCOMPARE(cutDown, whole.mid(0, olderHeader.size()));
    }
    QCOMPARE(newRows.at(1).fields.at(1), QStringLiteral("N1"));
    QCOMPARE(newRows.at(1).fields.at(header.indexOf("operator")), QStringLiteral("оператор"));
    QCOMPARE(newRows.at(1).fields.at(header.indexOf("status")), QStringLiteral("completed"));
    QCOMPARE(newRows.at(2).fields.at(1), QStringLiteral("N2"));
    QCOMPARE(newRows.at(2).fields.at(header.indexOf("status")), QStringLiteral("interrupted"));
    QCOMPARE(newRows.at(2).fields.at(header.indexOf("tasks_done")), QStringLiteral("2"));

    // Both tables are described, each by its own header.
    const QJsonArray resources =
        QJsonDocument::fromJson(readAll(dir.filePath(QStringLiteral("datapackage.json"))))
            .object()
            .value(QStringLiteral("resources"))
            .toArray();
    QStringList studyTables;
    for (const QJsonValue& resource : resources) {
        const QJsonObject r = resource.toObject();
        // The package also describes the raw data files; only the resources for study tables
        // matter here.
        if (!r.value(QStringLiteral("name")).toString().startsWith(QStringLiteral("study-table")))
            continue;
        QStringList names;
        for (const QJsonValue& f :
             r.value(QStringLiteral("schema")).toObject().value(QStringLiteral("fields")).toArray())
            names << f.toObject().value(QStringLiteral("name")).toString();
        studyTables << r.value(QStringLiteral("path")).toString();
        // A table's description must list the columns it really has: the short header for the old
        // one, the full header for the one beside it.
        QCOMPARE(names, r.value(QStringLiteral("path")).toString() == u"results.csv" ? olderHeader
                                                                                     : header);
    }
    // Both tables are listed, the old one first.
    QCOMPARE(studyTables, QStringList({"results.csv", "results-2.csv"}));
}

void ResultsStoreTest::folderWithBytesNotUtf8IsRefused() {
    QTemporaryDir dir;
    // A name given as bytes that are not UTF-8 arrives with replacement characters.
    const QString folder = dir.path() + u'/' + QString::fromUtf8("res\xff\xfeults");
    // Makes sure the two bytes, which cannot occur in UTF-8, did turn into replacement characters,
    // as the refusal depends on them.
    QVERIFY(folder.contains(QChar::ReplacementCharacter));
    ResultsStore store(folder);
    // Such a name no longer says which folder was meant. Making a folder with the replacement
    // characters in it would put the results somewhere nobody asked for.
    const Result<> checked = store.checkFolder();
    QVERIFY(!checked.ok());
    QVERIFY2(checked.failure().contains(QStringLiteral("UTF-8")), qPrintable(checked.failure()));
    const CompletedSession session = test::completedSession("U1", "Имя", test::russianSettings());
    QVERIFY(!store.beginSession(session.identity, session.protocol).ok());
    // The refusal holds for later calls too, not only for the check, so no folder with a similar
    // name is made at the end.
    QVERIFY(!store.finishSession(session).ok());
    // Written nowhere else either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Supplies main with an application object that needs no display. The .moc file included after it
// holds the meta-object code of the class, which is declared in a source file and not in a header;
// without it the program would not link.
QTEST_GUILESS_MAIN(ResultsStoreTest)
#include "tst_resultsstore.moc"
