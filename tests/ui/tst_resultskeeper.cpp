// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of saving: what goes to the results sink when, what the operator is told
// when it refuses, and a busy table tried again.
#include "FormFakes.h"
#include "ResultsKeeper.h"

#include <QSet>
#include <QTest>

using namespace vzp;
using namespace vzp::test;

namespace {

const SessionIdentity Subject{"K-1", "Иванов И.И.", WallTime{2026, 12, 22, 10, 0, 0, 0, 10800}};
const WallTime End{2026, 12, 22, 10, 6, 0, 0, 10800};

ProtocolLines lines(int count, const char* text) {
    return ProtocolLines(static_cast<std::size_t>(count), text);
}

} // namespace

// Which saves fail, and what the operator is told, what is offered, what reaches the sink.
class TestResultsKeeper : public QObject {
    Q_OBJECT

private slots:
    void savingPolicy_data();
    void savingPolicy();
    void busyTableIsTriedAgainAfterTheClosingMessage();
    void secondSessionEndsTheFirstAsInterrupted();
    void folderProblemIsToldOnce();
    void theUploadHearsOfTheSessionAtItsStartAndAfterItsFiles();
    void whatWaitsForTheDatabaseIsToldAtCloseOnly();
};

namespace {

// What the window tells the upload, in order, and what the upload says waits.
class RecordingUpload final : public SessionUpload {
public:
    void sessionBegun(const QString& path) override { calls << QStringLiteral("begun ") + path; }
    void sessionEnded(const QString& path) override {
        calls << QStringLiteral("ended ") + path;
        if (onEnded)
            onEnded();
    }
    QString waitingText(bool settle) override {
        calls << (settle ? QStringLiteral("asked, settled") : QStringLiteral("asked"));
        return waiting;
    }
    QStringList calls;
    QString waiting;
    std::function<void()> onEnded;
};

} // namespace

void TestResultsKeeper::theUploadHearsOfTheSessionAtItsStartAndAfterItsFiles() {
    MemoryResults results;
    RecordingPrompts prompts;
    RecordingUpload upload;
    ResultsKeeper keeper(&results, prompts, nullptr, &upload);
    keeper.beginSession(Subject, lines(3, "A"), {});
    QCOMPARE(upload.calls, QStringList{QStringLiteral("begun /results/p.txt")});
    keeper.append(lines(1, "B"));
    keeper.saveProtocol();
    keeper.saveProgress({}, 1);
    QCOMPARE(upload.calls.size(), 1); // nothing while the test runs
    std::size_t finishedWhenEnded = 0;
    upload.onEnded = [&] { finishedWhenEnded = results.completed.size(); };
    keeper.append(lines(29, "C"));
    keeper.complete({}, {}, End);
    QCOMPARE(upload.calls.last(), QStringLiteral("ended /results/p.txt"));
    QCOMPARE(finishedWhenEnded, std::size_t(1)); // the files first
    QVERIFY(prompts.warnings.isEmpty());
}

void TestResultsKeeper::whatWaitsForTheDatabaseIsToldAtCloseOnly() {
    MemoryResults results;
    RecordingPrompts prompts;
    RecordingUpload upload;
    upload.waiting = QStringLiteral("Сеансов, не отправленных в базу данных: 1.");
    ResultsKeeper keeper(&results, prompts, nullptr, &upload);
    keeper.beginSession(Subject, lines(4, "AB"), {});
    keeper.append(lines(29, "C"));
    keeper.complete({}, {}, End);
    QVERIFY(prompts.warnings.isEmpty()); // the subject reads the closing message
    QCOMPARE(keeper.uploadWaiting(), upload.waiting);
    keeper.windowClosing({}, TaskCount, End);
    QCOMPARE(prompts.warnings, QStringList{upload.waiting});
    QCOMPARE(upload.calls.last(), QStringLiteral("asked, settled"));

    // Nothing waiting: nothing said.
    RecordingPrompts quiet;
    RecordingUpload empty;
    ResultsKeeper other(&results, quiet, nullptr, &empty);
    other.beginSession(Subject, lines(4, "AB"), {});
    other.windowClosing({}, 1, End);
    QVERIFY(quiet.warnings.isEmpty());
    QVERIFY(empty.calls.contains(QStringLiteral("ended /results/p.txt")));
}

void TestResultsKeeper::savingPolicy_data() {
    QTest::addColumn<bool>("folderFailing");
    QTest::addColumn<bool>("beginFailing");
    QTest::addColumn<bool>("progressFailing");
    QTest::addColumn<bool>("allFailing");
    QTest::addColumn<int>("copyFailures");
    QTest::addColumn<bool>("operatorAgrees");
    QTest::addColumn<int>(
        "tasksBeforeClose"); // the window closes during the next task; 5: completed
    QTest::addColumn<int>("warningsBeforeClose");
    QTest::addColumn<int>("questionsAtClose");
    QTest::addColumn<int>("copies");
    QTest::addColumn<int>("finishedOnDisk"); // sessions the results folder took in the end
    QTest::addColumn<QString>("told");       // in what the operator sees, if anything

    QTest::newRow("everything saved")
        << false << false << false << false << 0 << true << 5 << 0 << 0 << 0 << 1 << "";
    QTest::newRow("unusable folder: told at the entry panel")
        << true << false << false << false << 0 << true << 5 << 1 << 0 << 0 << 1 << "/results";
    QTest::newRow("first protocol refused, saved with block B: nothing on the practice screen")
        << false << true << false << false << 0 << true << 5 << 0 << 0 << 0 << 1 << "";
    QTest::newRow("raw data refused during the test, whole at completion: nothing to offer")
        << false << false << true << false << 0 << true << 5 << 0 << 0 << 0 << 1 << "";
    QTest::newRow("folder refuses all: offered at close, copied")
        << false << false << false << true << 0 << true << 5 << 1 << 1 << 1 << 0
        << "сохранены в папку «/media/usb»";
    QTest::newRow("folder refuses all: operator declines")
        << false << false << false << true << 0 << false << 5 << 1 << 1 << 0 << 0 << "";
    QTest::newRow("copy refused once, asked again with the reason")
        << false << false << false << true << 1 << true << 5 << 1 << 2 << 1 << 0
        << "нет прав на запись";
    QTest::newRow("closed during task 4: interrupted, saved")
        << false << false << false << false << 0 << true << 3 << 0 << 0 << 0 << 1 << "";
    QTest::newRow("closed during task 4, folder refuses all: the 3 tasks offered")
        << false << false << false << true << 0 << true << 3 << 1 << 1 << 1 << 0 << "";
}

void TestResultsKeeper::savingPolicy() {
    QFETCH(bool, folderFailing);
    QFETCH(bool, beginFailing);
    QFETCH(bool, progressFailing);
    QFETCH(bool, allFailing);
    QFETCH(int, copyFailures);
    QFETCH(bool, operatorAgrees);
    QFETCH(int, tasksBeforeClose);
    QFETCH(int, warningsBeforeClose);
    QFETCH(int, questionsAtClose);
    QFETCH(int, copies);
    QFETCH(int, finishedOnDisk);
    QFETCH(QString, told);

    MemoryResults results;
    results.folderFailing = folderFailing;
    results.beginFailing = beginFailing;
    results.progressFailing = progressFailing;
    results.failing = allFailing;
    results.copyFailures = copyFailures;
    RecordingPrompts prompts;
    if (operatorAgrees)
        prompts.otherFolder = QStringLiteral("/media/usb");
    ResultsKeeper keeper(&results, prompts);

    QCOMPARE(keeper.checkFolder().ok(), !folderFailing && !allFailing);
    keeper.beginSession(Subject, lines(3, "A"), {});
    // Refused at session start: not told over the practice screen, and not taken as saved.
    QCOMPARE(keeper.everythingSaved(), !beginFailing && !allFailing);
    results.beginFailing = false;
    keeper.append(lines(1, "B"));
    keeper.saveProtocol();
    SessionRecord record;
    for (int task = 1; task <= std::min(tasksBeforeClose, TaskCount - 1); ++task) {
        record.CurrentTask = task + 1;
        keeper.saveProgress(record, task);
    }
    if (tasksBeforeClose == TaskCount) {
        keeper.append(lines(29, "C"));
        keeper.complete(record, {}, End);
    }
    QCOMPARE(prompts.warnings.size(), warningsBeforeClose);
    QCOMPARE(prompts.questions.size(), 0); // never on the subject's screen

    keeper.windowClosing(record, tasksBeforeClose, End);
    QCOMPARE(prompts.questions.size(), questionsAtClose);
    QCOMPARE(static_cast<int>(results.copies.size()), copies);
    QCOMPARE(static_cast<int>(results.completed.size()), finishedOnDisk);
    const CompletedSession* last = !results.completed.empty() ? &results.completed.back()
                                   : !results.copies.empty()  ? &results.copies.back().second
                                                              : nullptr;
    if (last) {
        const bool completed = tasksBeforeClose == TaskCount;
        QCOMPARE(last->status, completed ? SessionStatus::Completed : SessionStatus::Interrupted);
        QCOMPARE(last->tasksDone, completed ? TaskCount : tasksBeforeClose);
        QCOMPARE(last->protocol.size(), std::size_t(completed ? 33 : 4));
    }
    if (!told.isEmpty()) {
        const QString seen = (prompts.warnings + prompts.questions).join(u'\n');
        QVERIFY2(seen.contains(told), qPrintable(seen));
    }
    // Each failure once, however often the same file failed.
    for (const QString& question : prompts.questions) {
        const QStringList said = question.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(QSet<QString>(said.begin(), said.end()).size() == said.size(),
                 qPrintable(question));
    }
    QCOMPARE(keeper.everythingSaved(), finishedOnDisk == 1 || copies == 1);
}

void TestResultsKeeper::busyTableIsTriedAgainAfterTheClosingMessage() {
    MemoryResults results;
    results.finishFailures = 2; // another copy holds the table a little while
    RecordingPrompts prompts;
    ResultsKeeper keeper(&results, prompts);
    keeper.beginSession(Subject, lines(4, "AB"), {});
    keeper.append(lines(29, "C"));
    keeper.complete({}, {}, End);
    QCOMPARE(results.finishCalls, 1); // one short try; the window goes on at once
    QVERIFY(!keeper.everythingSaved());
    QTRY_VERIFY_WITH_TIMEOUT(keeper.everythingSaved(), 4 * ResultsKeeper::RetryDelayMs);
    QCOMPARE(results.finishCalls, 3);
    QCOMPARE(results.completed.size(), std::size_t(1));
    keeper.windowClosing({}, TaskCount, End);
    QCOMPARE(prompts.questions.size(), 0);
    QCOMPARE(prompts.warnings.size(), 0);
}

void TestResultsKeeper::secondSessionEndsTheFirstAsInterrupted() {
    MemoryResults results;
    RecordingPrompts prompts;
    ResultsKeeper keeper(&results, prompts);
    keeper.beginSession(Subject, lines(3, "first"), {});
    SessionIdentity second = Subject;
    second.code = "K-2";
    keeper.beginSession(second, lines(3, "second"), {});
    QCOMPARE(results.completed.size(), std::size_t(1));
    QCOMPARE(results.completed[0].identity.code, std::string("K-1"));
    QCOMPARE(results.completed[0].status, SessionStatus::Interrupted);
    QCOMPARE(results.completed[0].protocol, lines(3, "first"));
    QCOMPARE(keeper.protocol(), lines(3, "second")); // its own lines alone
    QCOMPARE(results.begun.size(), std::size_t(2));
}

void TestResultsKeeper::folderProblemIsToldOnce() {
    MemoryResults results;
    results.folderFailing = true;
    RecordingPrompts prompts;
    ResultsKeeper keeper(&results, prompts);
    // At the About box, then as registration completes, then at a second About box.
    for (int check = 0; check < 3; ++check)
        QVERIFY(!keeper.checkFolder());
    QCOMPARE(prompts.warnings.size(), 1);
    results.folderFailing = false;
    QVERIFY(keeper.checkFolder().ok());
    results.folderFailing = true; // failing again after it was put right: news to the operator
    QVERIFY(!keeper.checkFolder());
    QCOMPARE(prompts.warnings.size(), 2);
    QCOMPARE(prompts.warnings[1], prompts.warnings[0]);
}

QTEST_MAIN(TestResultsKeeper)
#include "tst_resultskeeper.moc"
