// SPDX-License-Identifier: GPL-3.0-or-later
// The test itself, from the keyboard on a fake clock and timer: the task cycle, answer entry,
// the keyboard table, and the protocol it leaves.
#include "FormHarness.h"
#include "StimulusSets.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <future>

using namespace vzp;
using namespace vzp::test;

namespace {

// Puts the harness at the answer period of task 1.
void toFirstAnswerPeriod(FormHarness& h) {
    // Three calls after registration reach the answer period: F1 shows the caption, one tick
    // replaces it with the numbers, and the next opens the answer fields. A test that needs task
    // 1's answers can start typing right after this.
    h.startSession();
    h.key(Qt::Key_F1);
    h.elapse(); // caption
    h.elapse(); // exposure
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the table built by its namesake
// ending in _data. Each test builds its own FormHarness, so nothing carries over between them.
// Time is driven by hand: clock.advance() moves the clock without a timer tick, while elapse()
// takes the running phase to its end.
class TestSession : public QObject {
    Q_OBJECT
private slots:
    void wholeSessionFromTheKeyboard();
    void phasesShowWhatTheSubjectSees();
    void answerEntry_data();
    void answerEntry();
    void practiceRecordsNothing();
    void instructionBoxKeepsTab();
    void keyboardTable_data();
    void keyboardTable();
    void enterHeldThroughCaptionAndExposureEndsTheAnswerAtOnce();
    void unendedAnswerPeriodLastsItsFullTime();
    void phaseDurationsAreKept();
    void failedSavesAreReportedAndOfferedElsewhere();
    void closingWithAnUnsavedProtocolOffersACopy();
    void protocolCommandShowsTheProtocolAndItsFile();
    void finishedTasksGoToDiskOnceTheCaptionIsUp();
    void closingMessageComesBeforeTheStudyTable();
    void closingDuringTask4KeepsTasks1To3();
    void secondSessionGetsItsOwnFiles();
    void folderProblemIsToldWhenTheEntryPanelAppears();
    void folderProblemIsToldOnlyWhileTheEntryPanelIsUp_data();
    void folderProblemIsToldOnlyWhileTheEntryPanelIsUp();
    void closingMidTaskEmptiesTheTestScreenBeforeTheQuestion_data();
    void closingMidTaskEmptiesTheTestScreenBeforeTheQuestion();
};

// Plays one session to the end, then checks the record, the protocol text and the saved copy
// against each other. The pace is chosen so that the expected times can be worked out by hand.
void TestSession::wholeSessionFromTheKeyboard() {
    FormHarness h;
    h.startSession(QStringLiteral("K-17"), QStringLiteral("Иванов И.И."));
    // 12.5 seconds come out as 13 in the protocol line below, so this half goes up. An answer of
    // 2,5 in the entry table goes to 2 instead, so the two roundings must not be merged.
    h.clock.advance(12'500); // reading the instruction
    h.key(Qt::Key_F1);
    QCOMPARE(h.form->session().ScreenState, int(ssShowing));
    QCOMPARE(h.form->protocol().size(), std::size_t(4));
    QCOMPARE(h.form->protocol()[3], std::string("Время изучения инструкции  13 сек"));
    // The counter drops by one when the test starts and is back at 0 when it finishes, so hiding
    // and showing the cursor have to stay paired.
    QCOMPARE(h.desktop.cursorCounter, -1);

    // Task t: the subject types the first t numbers of the set, then one wrong number.
    for (int t = 1; t <= TaskCount; ++t) {
        // A task opens with two timed phases, the caption and the numbers, so two ticks lead to
        // its answer period.
        h.elapse();
        h.elapse();
        QCOMPARE(h.form->session().ScreenState, int(ssAnswer));
        // No arrow keys are needed between numbers: the second digit records the value and moves
        // to the next field. This relies on the stimuli having two digits.
        for (int p = 1; p <= t; ++p)
            h.digits(QString::number(stimulus(t, p)));
        // The wrong number lands in position t + 1. In task 5 that is position 6, so there is
        // still room for it in the nine fields.
        h.digits(QStringLiteral("10"));
        if (t < TaskCount) {
            // Gives each task its own answer time: task 1 takes 1250 ms and is recorded as 1.25,
            // task 4 takes 2000 ms and is recorded as 2.0. Typing itself takes no time on the fake
            // clock.
            h.clock.advance(1000 + 250 * t);
            h.key(Qt::Key_Return);
        } else {
            h.elapse(); // the last period runs out by itself
        }
    }

    const SessionRecord& s = h.form->session();
    QCOMPARE(s.ScreenState, int(ssFinished));
    QCOMPARE(h.form->windowTitle(), QStringLiteral("5"));
    for (int t = 1; t <= TaskCount; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            // For task 2 this expects the set's numbers at positions 1 and 2, the wrong 10 at
            // position 3, and 0, which stands for no answer, at positions 4 to 9.
            const int expected = p <= t ? stimulus(t, p) : p == t + 1 ? 10 : 0;
            QCOMPARE(s.Answers(t, p), expected);
        }
    }
    QCOMPARE(s.AnswerTimes[1], 1.25);
    QCOMPARE(s.AnswerTimes[4], 2.0);
    // Nobody pressed Enter in task 5, so its time is the full length of the answer period.
    QCOMPARE(s.AnswerTimes[5], 5.0);
    QCOMPARE(h.desktop.cursorCounter, 0);
    QCOMPARE(h.desktop.calls.back(), std::string("playSoundResource(ID_Finish)"));
    QVERIFY(!h.timer.enabled());

    const ProtocolLines& lines = h.form->protocol();
    // Registration writes 3 lines, F1 adds the reading time as the fourth, and completion adds the
    // remaining 29. Other tests use the sizes 3, 4 and 33 to tell how far a session got.
    QCOMPARE(lines.size(), std::size_t(33));
    QCOMPARE(lines[4], std::string("Время окончания теста : 10:16:09"));
    // The total includes reading the instruction: 12.5 s, plus five tasks of 1 s caption and 2 s
    // numbers (15 s), plus answers of 1.25 + 1.5 + 1.75 + 2 + 5 (11.5 s), makes 39 s.
    QCOMPARE(lines[5], std::string("Общее время выполнения :  39 сек"));
    // The right answers per task are 1, 2, 3, 4, 5, so the mean is 3. The squared deviations add
    // up to 10; divided by n - 1 = 4 they give 2.5, whose root is 1.58, and 1.58 / 3 is 53%.
    // Dividing by n would print 1.4 instead.
    QCOMPARE(lines[7], std::string("N[+] : Mean = 3.0,  SD = 1.6,  V = 53%"));
    // Task 1 has two answers, one right and one wrong; the row for task 5 has six, five right and
    // one wrong.
    QCOMPARE(lines[15], std::string(" 1   2    1    1    1"));
    QCOMPARE(lines[19], std::string(" 5   6    5    1    5"));
    // This row follows position 1 through the five tasks. It holds five pluses because the
    // simulated subject gets the first position right in every task.
    QCOMPARE(
        lines[24],
        std::string(" 1    14   14  +    12   12  +    17   17  +    15   15  +    18   18  +"));
    // What was last saved must equal the protocol in memory line for line, so the saved protocol
    // has the closing block too.
    QCOMPARE(h.results.saved, lines);
    QCOMPARE(h.results.completed.size(), std::size_t(1));
    QCOMPARE(h.results.completed[0].record.Answers, s.Answers);

    // Nothing more happens after completion.
    h.key(Qt::Key_Return);
    h.key(Qt::Key_F1);
    QCOMPARE(h.form->protocol().size(), std::size_t(33));
}

// Follows task 1 through its three phases and into task 2, checking at each step which widgets are
// visible, where they stand and how long the timer is set for.
void TestSession::phasesShowWhatTheSubjectSees() {
    FormHarness h;
    h.startSession();
    h.key(Qt::Key_F1);
    auto* caption = h.child<QLabel>("stNumTask");
    QCOMPARE(h.form->frontPanel()->objectName(), QStringLiteral("paTest"));
    QVERIFY(caption->isVisible());
    QCOMPARE(caption->text(), QStringLiteral("Задание 1"));
    // TaskPause is already in milliseconds, whereas ExposureTime and AnswerTime are in seconds and
    // are multiplied by 1000 in the checks further down.
    QCOMPARE(h.timer.interval(), TaskPause);

    h.elapse();
    QVERIFY(!caption->isVisible());
    // Three rows of three, left to right, top to bottom.
    const QPoint corners[] = {{163, 36},  {411, 36},  {659, 36},  {163, 220}, {411, 220},
                              {659, 220}, {163, 404}, {411, 404}, {659, 404}};
    // Positions count from 1 and the array from 0: position 5 takes corners[4], which is (411,
    // 220), the middle of the grid. Columns are 248 pixels apart and rows 184.
    for (int p = 1; p <= PositionCount; ++p) {
        QLabel* panel = h.form->numberPanel(p);
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->text(), QString::number(stimulus(1, p)));
        QCOMPARE(panel->geometry(), QRect(corners[p - 1], QSize(170, 150)));
        QVERIFY(!h.form->answerField(p)->isVisible());
    }
    QCOMPARE(h.timer.interval(), ExposureTime * 1000);

    h.elapse();
    for (int p = 1; p <= PositionCount; ++p) {
        QVERIFY(!h.form->numberPanel(p)->isVisible());
        QVERIFY(h.form->answerField(p)->isVisible());
        // Fields are 105 wide at a step of 112, which leaves a gap of 7. The ninth starts at 16 +
        // 112 * 8 = 912 and ends at 1017.
        QCOMPARE(h.form->answerField(p)->geometry(), QRect(16 + 112 * (p - 1), 560, 105, 85));
    }
    QVERIFY(h.child("bbFinish")->isVisible());
    QVERIFY(h.child("imLeftRight")->isVisible());
    // The subject must be able to type at once, without a click or Tab, so the first field has the
    // keyboard as soon as the row appears.
    QCOMPARE(QApplication::focusWidget(), h.form->answerField(1));
    QCOMPARE(h.timer.interval(), AnswerTime * 1000);

    h.digits(QStringLiteral("14"));
    h.key(Qt::Key_Return);
    // Enter goes straight to the next caption without a tick, and the window title follows the
    // task number.
    QCOMPARE(h.form->windowTitle(), QStringLiteral("2"));
    QCOMPARE(caption->text(), QStringLiteral("Задание 2"));
    for (int p = 1; p <= PositionCount; ++p) {
        QVERIFY(!h.form->answerField(p)->isVisible());
        // The fields are emptied while hidden; otherwise the 14 typed in task 1 would still stand
        // in the first field when task 2's answer row appears.
        QCOMPARE(h.form->answerField(p)->value(), 0.0);
    }
    h.elapse();
    QCOMPARE(h.form->numberPanel(1)->text(), QString::number(stimulus(2, 1)));
}

// Key sequences typed into the answer fields, and what is recorded.
void TestSession::answerEntry_data() {
    QTest::addColumn<QString>("keys"); // digits, "<" ">" arrows, "e" Esc, "b" Backspace,
                                       // "," separator, "k" keypad digit follows, "!" Shift+1
    QTest::addColumn<QList<int>>("recorded"); // Answers row 1, positions 1..9
    QTest::addColumn<int>("field");           // CurrentField afterwards

    using L = QList<int>;
    // The count of characters decides, not the value: the second digit completes the entry, stores
    // it and moves on.
    QTest::newRow("two digits record and advance") << "38" << L{38, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    QTest::newRow("one digit records nothing") << "3" << L{0, 0, 0, 0, 0, 0, 0, 0, 0} << 1;
    QTest::newRow("leading zero records the digit") << "05" << L{5, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    // Two characters are enough to advance, but the stored value 0 is the same as no answer, so
    // the record cannot tell this from a skipped field.
    QTest::newRow("double zero is no answer") << "00" << L{0, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    QTest::newRow("right arrow needs two characters") << "3>" << L{0, 0, 0, 0, 0, 0, 0, 0, 0} << 1;
    QTest::newRow("left arrow always moves and wraps") << "<" << L{0, 0, 0, 0, 0, 0, 0, 0, 0} << 9;
    // After 38 and 41 the subject is in field 3. Two left arrows lead back to field 1, where 41
    // replaces 38 and the entry moves on to field 2; field 2 keeps its own 41.
    QTest::newRow("back two and overwrite") << "3841<<41" << L{41, 41, 0, 0, 0, 0, 0, 0, 0} << 2;
    QTest::newRow("back and retype one digit then another")
        << "38<41" << L{41, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    QTest::newRow("ninth field wraps to the first")
        << "111213141516171819" << L{11, 12, 13, 14, 15, 16, 17, 18, 19} << 1;
    QTest::newRow("esc discards a half-typed entry") << "3e" << L{0, 0, 0, 0, 0, 0, 0, 0, 0} << 1;
    // Emptying the field does not touch the record. A recorded answer changes when a new entry is
    // completed, not while the old one is being deleted.
    QTest::newRow("backspace keeps the recorded value")
        << "38<bb" << L{38, 0, 0, 0, 0, 0, 0, 0, 0} << 1;
    // "3," already has two characters, but the separator is not a digit key and so completes
    // nothing. The 5 does, and 3.5 is stored as 4.
    QTest::newRow("separator then digit records the rounded value")
        << "3,5" << L{4, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    // Paired with the row above: 3.5 goes to 4 and 2.5 goes to 2. Rounding halves up would also
    // give 4 there but 3 here, so this row is the one that tells the two rules apart.
    QTest::newRow("a half rounds to even") << "2,5" << L{2, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    QTest::newRow("keypad digits record like the main block")
        << "k3k8" << L{38, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
    // Back in field 1 the text is still 38, two characters long. The refused "!" leaves it so, yet
    // the key press completes the entry again: 38 is stored once more and the field advances to 2.
    QTest::newRow("refused shifted digit still counts as a digit key")
        << "38<!" << L{38, 0, 0, 0, 0, 0, 0, 0, 0} << 2;
}

void TestSession::answerEntry() {
    QFETCH(QString, keys);
    QFETCH(QList<int>, recorded);
    QFETCH(int, field);
    FormHarness h;
    toFirstAnswerPeriod(h);
    // Plays the key string one press at a time. A "k" takes the following character with it
    // through the extra ++i, so "k3k8" is two presses. Casting that character to a key works
    // because Qt's codes for the digit keys equal their character codes.
    for (int i = 0; i < keys.size(); ++i) {
        const QChar c = keys.at(i);
        if (c == QLatin1Char('<'))
            h.key(Qt::Key_Left);
        else if (c == QLatin1Char('>'))
            h.key(Qt::Key_Right);
        else if (c == QLatin1Char('e'))
            h.key(Qt::Key_Escape);
        else if (c == QLatin1Char('b'))
            h.key(Qt::Key_Backspace);
        else if (c == QLatin1Char(','))
            h.key(Qt::Key_Comma);
        else if (c == QLatin1Char('!'))
            // Shift+1 on a US keyboard: the field refuses "!", the key is still the 1 key.
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_1,
                                QStringLiteral("!"), Qt::ShiftModifier);
        else if (c == QLatin1Char('k'))
            QTest::keyClick(static_cast<QWidget*>(nullptr),
                            static_cast<Qt::Key>(keys.at(++i).unicode()), Qt::KeypadModifier);
        else
            h.digits(QString(c));
    }
    QList<int> actual;
    for (int p = 1; p <= PositionCount; ++p)
        actual << h.form->session().Answers(1, p);
    QCOMPARE(actual, recorded);
    QCOMPARE(int(h.form->session().CurrentField), field);
    // CurrentField and the keyboard focus are kept separately, so both are compared; if they
    // drifted apart, typing would go into one field and be recorded for another.
    QCOMPARE(QApplication::focusWidget(), h.form->answerField(field));
}

void TestSession::instructionBoxKeepsTab() {
    FormHarness h;
    h.startSession();
    QWidget* box = h.child("mInstruction");
    box->setFocus();
    h.key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    // Qt reports Shift+Tab as its own key, Key_Backtab, so the backward direction needs its own
    // check.
    h.key(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), box);
}

// In practice the fields behave as in the test, with 11 and 22 filling two fields and leading to
// the third, but the answer matrix stays at its initial state.
void TestSession::practiceRecordsNothing() {
    FormHarness h;
    h.startSession();
    h.digits(QStringLiteral("1122"));
    QCOMPARE(int(h.form->session().CurrentField), 3);
    QCOMPARE(h.form->session().Answers, AnswerMatrix{});
    QCOMPARE(h.form->answerField(1)->value(), 11.0);
}

// (state, key) -> which handler ran, seen through its effect.
void TestSession::keyboardTable_data() {
    // The numbers are ScreenState values: 1 registration, 2 practice, 9 showing, 3 answer, 4
    // finished. The effect names are the ones keyboardTable() branches on, and a name it does not
    // know is checked as "nothing".
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    const int none = Qt::NoModifier;
    QTest::newRow("registration: Enter starts the session")
        << 1 << int(Qt::Key_Return) << none << "session";
    QTest::newRow("registration: Shift+Enter acts like Enter")
        << 1 << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "session";
    QTest::newRow("registration: Esc closes") << 1 << int(Qt::Key_Escape) << none << "closed";
    QTest::newRow("registration: F1 does nothing") << 1 << int(Qt::Key_F1) << none << "nothing";
    QTest::newRow("practice: F1 starts the test") << 2 << int(Qt::Key_F1) << none << "test";
    QTest::newRow("practice: Ctrl+F1 starts the test")
        << 2 << int(Qt::Key_F1) << int(Qt::ControlModifier) << "test";
    QTest::newRow("practice: Esc does nothing") << 2 << int(Qt::Key_Escape) << none << "nothing";
    QTest::newRow("practice: Enter does nothing") << 2 << int(Qt::Key_Return) << none << "nothing";
    QTest::newRow("showing: Enter does nothing") << 9 << int(Qt::Key_Return) << none << "nothing";
    QTest::newRow("showing: Esc does nothing") << 9 << int(Qt::Key_Escape) << none << "nothing";
    QTest::newRow("answer: Enter ends the period") << 3 << int(Qt::Key_Return) << none << "ended";
    // The keypad's Enter is a different key code in Qt from Return, so handling one does not cover
    // the other.
    QTest::newRow("answer: keypad Enter ends the period")
        << 3 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "ended";
    QTest::newRow("answer: F1 does nothing") << 3 << int(Qt::Key_F1) << none << "nothing";
    QTest::newRow("answer: Esc does nothing") << 3 << int(Qt::Key_Escape) << none << "nothing";
    QTest::newRow("finished: Enter does nothing") << 4 << int(Qt::Key_Return) << none << "nothing";
    QTest::newRow("finished: Esc does nothing") << 4 << int(Qt::Key_Escape) << none << "nothing";
}

// Brings a new form to the wanted state, presses one key and checks the effect by what changed.
void TestSession::keyboardTable() {
    QFETCH(int, state);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    FormHarness h;
    h.openAboutAndConfirm();
    // State 9 passes this test too and needs just the F1 below, because the caption and the
    // numbers share one state.
    if (state >= 2) {
        h.register_(QStringLiteral("K"), QStringLiteral("N"));
        if (state != 2)
            h.key(Qt::Key_F1);
        if (state == 3)
            h.elapse(), h.elapse();
        // Three ticks per task, caption, numbers and answer, let the whole test run out without a
        // key.
        if (state == 4) {
            for (int t = 1; t <= TaskCount; ++t)
                h.elapse(), h.elapse(), h.elapse();
        }
    } else {
        // The fields are filled in but not confirmed, so that the key under test is the one that
        // starts the session or closes the form.
        h.edit("EditUser")->setText(QStringLiteral("K"));
        h.edit("EditPassword")->setText(QStringLiteral("N"));
    }
    // Makes sure the set-up arrived where the row says. Without it, a "nothing" row could pass
    // from the wrong screen.
    QCOMPARE(h.form->session().ScreenState, state);
    const auto lines = h.form->protocol().size();
    const int task = h.form->session().CurrentTask;

    h.key(static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));

    const SessionRecord& s = h.form->session();
    if (effect == QLatin1String("session")) {
        QCOMPARE(s.ScreenState, int(ssPractice));
        QCOMPARE(h.form->protocol().size(), std::size_t(3));
    } else if (effect == QLatin1String("closed")) {
        QVERIFY(!h.form->isVisible());
    } else if (effect == QLatin1String("test")) {
        QCOMPARE(s.ScreenState, int(ssShowing));
        QCOMPARE(h.form->protocol().size(), std::size_t(4));
    } else if (effect == QLatin1String("ended")) {
        QCOMPARE(s.ScreenState, int(ssShowing));
        QCOMPARE(int(s.CurrentTask), task + 1);
    } else {
        // "Nothing" means that the form is still open and that state, protocol length and task
        // number are the same as before the key.
        QVERIFY(h.form->isVisible());
        QCOMPARE(s.ScreenState, state);
        QCOMPARE(h.form->protocol().size(), lines);
        QCOMPARE(int(s.CurrentTask), task);
    }
}

// A held key must not skip the caption or the numbers, but its first repeat inside the answer
// period counts like a fresh Enter.
void TestSession::enterHeldThroughCaptionAndExposureEndsTheAnswerAtOnce() {
    FormHarness h;
    h.startSession();
    h.key(Qt::Key_F1);
    QWidget* focus = QApplication::focusWidget();
    // The event is built by hand to set its auto-repeat flag, the last argument, which makes it a
    // held key. While no widget has the focus, it goes to the one that had it when the test began.
    auto repeat = [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                        true);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : focus,
                                &press);
    };
    repeat();
    h.clock.advance(500);
    repeat();
    h.elapse();
    repeat();
    QCOMPARE(h.form->session().ScreenState, int(ssShowing));
    h.clock.advance(700);
    h.elapse(); // exposure over: the answer period begins
    QCOMPARE(h.form->session().ScreenState, int(ssAnswer));
    h.clock.advance(30);
    repeat(); // the next auto-repeat of the held key
    QCOMPARE(h.form->session().ScreenState, int(ssShowing));
    QCOMPARE(int(h.form->session().CurrentTask), 2);
    // The 30 ms are counted from the start of the answer period; the earlier repeats and the extra
    // 700 ms before it leave no trace in the time.
    QCOMPARE(h.form->session().AnswerTimes[1], 0.03);
}

void TestSession::unendedAnswerPeriodLastsItsFullTime() {
    FormHarness h;
    toFirstAnswerPeriod(h);
    const int startsBefore = h.timer.starts();
    h.elapse();
    QCOMPARE(h.form->session().AnswerTimes[1], 5.0);
    QCOMPARE(h.timer.interval(), TaskPause);
    // One more start shows that the timer was set anew for the caption and did not run on with the
    // remains of the answer period.
    QCOMPARE(h.timer.starts(), startsBefore + 1); // the caption gets a full new second
}

void TestSession::phaseDurationsAreKept() {
    FormHarness h;
    h.startSession();
    h.key(Qt::Key_F1);
    const std::int64_t t0 = h.clock.nowMs();
    h.elapse();
    h.elapse();
    h.clock.advance(1800);
    h.key(Qt::Key_Return);
    // Phases counts tasks from 0, whereas AnswerTimes and Answers count them from 1, so task 1 is
    // Phases[0] here and AnswerTimes[1] elsewhere.
    const PhaseMarks& m = h.form->session().Phases[0];
    QCOMPARE(m.captionStartMs, t0);
    QCOMPARE(m.exposureStartMs, t0 + 1000);
    QCOMPARE(m.answerStartMs, t0 + 3000);
    QCOMPARE(m.answerEndMs, t0 + 4800);
    // The end of one answer period is the start of the next caption, with no gap: 1000 + 2000 +
    // 1800 = 4800 ms after the first caption.
    QCOMPARE(h.form->session().Phases[1].captionStartMs, t0 + 4800);
}

// With saving broken from the start, the operator is told once before the subject begins, the test
// runs to its end undisturbed, and the complete protocol is offered to another folder at closing.
void TestSession::failedSavesAreReportedAndOfferedElsewhere() {
    FormHarness h;
    h.results.failing = true;
    h.prompts.otherFolder = QStringLiteral("/media/usb");
    h.startSession();
    QCOMPARE(h.prompts.warnings.size(), 1); // before the subject starts
    QVERIFY(h.prompts.warnings[0].contains(QStringLiteral("/results")));
    QCOMPARE(h.form->session().ScreenState, int(ssPractice)); // the session still runs
    h.key(Qt::Key_F1);
    for (int t = 1; t <= TaskCount; ++t)
        h.elapse(), h.elapse(), h.elapse();
    QCOMPARE(h.form->session().ScreenState, int(ssFinished));
    QVERIFY(h.results.saves >= 2); // every block retried
    // Nothing on the subject's closing screen: the offer comes when the operator closes.
    QCOMPARE(h.prompts.questions.size(), 0);
    QCOMPARE(h.prompts.warnings.size(), 1);
    h.form->close();
    QCOMPARE(h.prompts.questions.size(), 1);
    QVERIFY(h.prompts.questions[0].contains(QStringLiteral("results.csv")));
    QCOMPARE(h.results.copies.size(), std::size_t(1));
    QCOMPARE(h.results.copies[0].first, QStringLiteral("/media/usb"));
    QCOMPARE(h.results.copies[0].second.protocol.size(), std::size_t(33));
    QCOMPARE(h.results.copies[0].second.status, SessionStatus::Completed);
}

// The same offer when the test is broken off early: the copy is marked Interrupted, has no
// finished task and holds the four lines written so far.
void TestSession::closingWithAnUnsavedProtocolOffersACopy() {
    FormHarness h;
    h.results.failing = true;
    h.prompts.otherFolder = QStringLiteral("/media/usb");
    h.startSession();
    h.key(Qt::Key_F1);
    h.form->close();
    QCOMPARE(h.prompts.questions.size(), 1);
    QCOMPARE(h.results.copies.size(), std::size_t(1));
    QCOMPARE(h.results.copies[0].second.protocol.size(), std::size_t(4)); // blocks A and B
    QCOMPARE(h.results.copies[0].second.status, SessionStatus::Interrupted);
    QCOMPARE(h.results.copies[0].second.tasksDone, 0);
}

void TestSession::protocolCommandShowsTheProtocolAndItsFile() {
    FormHarness h;
    h.startSession(QStringLiteral("K-17"), QStringLiteral("Иванов И.И."));
    QString shown;
    QString path;
    // Queued before the command because the viewer has its own event loop: the lambda runs while
    // WMSysCommand() is still inside it, reads the texts and closes the viewer so that the call
    // can return.
    QTimer::singleShot(0, [&] {
        auto* viewer = h.form->findChild<QDialog*>(QStringLiteral("ProtocolViewer"));
        QVERIFY(viewer);
        shown = viewer->findChild<QPlainTextEdit*>(QStringLiteral("ProtocolText"))->toPlainText();
        path = viewer->findChild<QLabel*>(QStringLiteral("ProtocolPath"))->text();
        viewer->reject();
    });
    h.form->WMSysCommand(ProtocolCommandId);
    QCOMPARE(shown.split(QLatin1Char('\n')).size(), 3);
    QVERIFY(shown.contains(QStringLiteral("Код: K-17  Имя: Иванов И.И.")));
    QVERIFY(path.contains(QStringLiteral("/results/p.txt")));
}

// Runs the test from the practice screen through `tasks` whole tasks, Enter ending each answer.
static void runTasks(FormHarness& h, int tasks) {
    // With fewer tasks than TaskCount this ends on the caption of the next task; with TaskCount
    // the last answer period runs out and the test is finished.
    h.key(Qt::Key_F1);
    for (int t = 1; t <= tasks; ++t) {
        h.elapse();
        h.elapse();
        h.digits(QString::number(stimulus(t, 1)));
        if (t < TaskCount) {
            h.clock.advance(1500);
            h.key(Qt::Key_Return);
        } else {
            h.elapse();
        }
    }
}

// Holds the first write open while task 2 goes on, to show that a slow disk does not delay the
// screens, then checks that what was saved after each task is right and in order.
void TestSession::finishedTasksGoToDiskOnceTheCaptionIsUp() {
    FormHarness h;
    // The disk is slow: the first write after an answer period hangs until released.
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    // Atomic because the handler runs on another thread: if it ran on the form's, gate.wait()
    // would block the very test that has to release it.
    std::atomic<int> started{0};
    h.results.onProgress = [&](const CompletedSession& session) {
        ++started;
        if (session.tasksDone == 1)
            gate.wait();
    };
    h.startSession();
    h.key(Qt::Key_F1);
    h.elapse();
    h.elapse();
    h.digits(QString::number(stimulus(1, 1)));
    h.clock.advance(1500);
    h.key(Qt::Key_Return);
    // Waits until the write has begun, so the steps that follow really take place while it hangs.
    QTRY_COMPARE(started.load(), 1);
    // Task 2 runs on while task 1 is being written: caption, exposure, answer period.
    QLabel* caption = h.child<QLabel>("stNumTask");
    QVERIFY(caption->isVisible());
    QCOMPARE(caption->text(), QStringLiteral("Задание 2"));
    h.elapse();
    QVERIFY(h.form->numberPanel(1)->isVisible());
    h.elapse();
    QCOMPARE(h.form->session().ScreenState, int(ssAnswer));
    release.set_value();
    h.digits(QString::number(stimulus(2, 1)));
    h.clock.advance(1500);
    h.key(Qt::Key_Return);
    for (int t = 3; t <= TaskCount; ++t) {
        h.elapse();
        h.elapse();
        h.digits(QString::number(stimulus(t, 1)));
        h.clock.advance(1500);
        if (t < TaskCount)
            h.key(Qt::Key_Return);
        else
            h.elapse();
    }
    QCOMPARE(h.form->session().ScreenState, int(ssFinished));
    // Four progress saves for five tasks: the last one is covered by the completed session
    // instead.
    QCOMPARE(h.results.progress.size(), std::size_t(TaskCount - 1));
    for (int t = 1; t < TaskCount; ++t) {
        const CompletedSession& saved = h.results.progress[static_cast<std::size_t>(t - 1)];
        QCOMPARE(saved.status, SessionStatus::Running);
        QCOMPARE(saved.tasksDone, t);
        QCOMPARE(saved.record.Answers(t, 1), stimulus(t, 1));
    }
    QCOMPARE(h.results.completed.size(), std::size_t(1));
    QCOMPARE(h.results.completed[0].status, SessionStatus::Completed);
}

// The subject must see the closing message before the study table is written, and a table that is
// busy at first is tried again without a prompt.
void TestSession::closingMessageComesBeforeTheStudyTable() {
    FormHarness h;
    h.results.finishFailures = 1; // the table is held by another copy at first
    // Starts as false, so the check below also fails if the handler is not called at all.
    bool closingShownFirst = false;
    // Looks at the screen at the moment of the write. Checking afterwards could not show which of
    // the two came first.
    h.results.onFinish = [&](const CompletedSession&) {
        auto* box = h.child<QTextEdit>("mInstruction");
        closingShownFirst =
            h.form->frontPanel() == h.child<QWidget>("paInstr") && box &&
            box->toPlainText().contains(QStringLiteral("Тест закончен. Спасибо за работу.")) &&
            h.desktop.calls.back() == "playSoundResource(ID_Finish)";
    };
    h.startSession();
    runTasks(h, TaskCount);
    QCOMPARE(h.form->session().ScreenState, int(ssFinished));
    QVERIFY(closingShownFirst);
    QCOMPARE(h.results.finishCalls, 1);
    QCOMPARE(h.prompts.warnings.size(), 0); // nothing on the subject's screen
    // Tried again while the subject reads the closing message.
    QTRY_COMPARE_WITH_TIMEOUT(h.results.completed.size(), std::size_t(1),
                              3 * ResultsKeeper::RetryDelayMs);
    h.form->close();
    QCOMPARE(h.prompts.questions.size(), 0);
}

void TestSession::closingDuringTask4KeepsTasks1To3() {
    FormHarness h;
    h.startSession();
    // Leaves the form on task 4's caption; the next tick shows its numbers, so three tasks are
    // finished when the form closes.
    runTasks(h, 3);
    h.elapse(); // task 4's exposure
    h.digits(QStringLiteral("55"));
    QCOMPARE(h.form->session().CurrentTask, 4);
    h.key(Qt::Key_F4, Qt::AltModifier);
    QVERIFY(!h.form->isVisible()); // closes at once
    QCOMPARE(h.results.completed.size(), std::size_t(1));
    const CompletedSession& ended = h.results.completed[0];
    QCOMPARE(ended.status, SessionStatus::Interrupted);
    QCOMPARE(ended.tasksDone, 3);
    // Still four lines: an interrupted session does not get the closing block of results, though
    // its answers are kept in the record.
    QCOMPARE(ended.protocol.size(), std::size_t(4));
    for (int t = 1; t <= 3; ++t)
        QCOMPARE(ended.record.Answers(t, 1), stimulus(t, 1));
    QCOMPARE(h.prompts.questions.size(), 0);
}

void TestSession::secondSessionGetsItsOwnFiles() {
    FormHarness h;
    h.startSession(QStringLiteral("K-1"), QStringLiteral("Первый П.П."));
    // Moves the clock so that the second session starts at a different time; on a fake clock
    // standing still both starts would be equal.
    h.clock.advance(60'000);
    // «О программе» → OK again on the practice screen: a new session of the same subject.
    h.openAboutAndConfirm();
    QCOMPARE(h.results.begun.size(), std::size_t(2));
    QVERIFY(!(h.results.begun[1].start == h.results.begun[0].start));
    // Starting the second session ends the first, which is handed over as Interrupted with its
    // three registration lines.
    QCOMPARE(h.results.completed.size(), std::size_t(1));
    QCOMPARE(h.results.completed[0].identity.start, h.results.begun[0].start);
    QCOMPARE(h.results.completed[0].status, SessionStatus::Interrupted);
    QCOMPARE(h.results.completed[0].protocol.size(), std::size_t(3));
    runTasks(h, TaskCount);
    // Its lines alone: one header.
    QCOMPARE(h.form->protocol().size(), std::size_t(33));
    QCOMPARE(h.results.saved.size(), std::size_t(33));
    QString text;
    for (const std::string& line : h.form->protocol())
        text += QString::fromStdString(line) + u'\n';
    QCOMPARE(text.count(QStringLiteral("Код: K-1")), 1);
    QCOMPARE(h.results.completed.size(), std::size_t(2));
    QCOMPARE(h.results.completed[1].identity.start, h.results.begun[1].start);
    QCOMPARE(h.results.completed[1].status, SessionStatus::Completed);
}

void TestSession::folderProblemIsToldWhenTheEntryPanelAppears() {
    FormHarness h;
    h.results.folderFailing = true;
    h.openAboutAndConfirm();
    QCOMPARE(h.prompts.warnings.size(), 1);
    QVERIFY(h.prompts.warnings[0].contains(QStringLiteral("/results")));
    // Before any subject data is typed.
    QVERIFY(h.form->session().ScreenState <= int(ssRegistration));
    QVERIFY(h.edit("EditUser")->text().isEmpty());
}

void TestSession::folderProblemIsToldOnlyWhileTheEntryPanelIsUp_data() {
    QTest::addColumn<bool>("failingAtAboutBox");
    QTest::addColumn<bool>("failingAtRegistration");
    QTest::addColumn<bool>("secondSession"); // «О программе» → OK again on the practice screen
    QTest::addColumn<int>("told");
    QTest::newRow("unusable from the start: told once, at the About box")
        << true << true << false << 1;
    // The second session meets the same bad folder, but the count stays at 1, since its start is
    // not on the entry panel.
    QTest::newRow("unusable from the start, a second session: not told again")
        << true << true << true << 1;
    QTest::newRow("fails after the About box: told as registration completes")
        << false << true << false << 1;
    // The one prompt was already given at the About box; what changes is the text on the panel,
    // which must disappear once the folder works.
    QTest::newRow("put right before registration: the entry panel stops showing it")
        << true << false << false << 1;
    QTest::newRow("usable: nothing told") << false << false << false << 0;
}

void TestSession::folderProblemIsToldOnlyWhileTheEntryPanelIsUp() {
    QFETCH(bool, failingAtAboutBox);
    QFETCH(bool, failingAtRegistration);
    QFETCH(bool, secondSession);
    QFETCH(int, told);
    FormHarness h;
    QStringList frontAtPrompt;
    // Notes which panel is in front at the moment of each prompt, for the comparison at the end.
    h.prompts.onPrompt = [&] { frontAtPrompt << h.form->frontPanel()->objectName(); };
    h.results.folderFailing = failingAtAboutBox;
    h.results.beginFailing = failingAtAboutBox;
    h.openAboutAndConfirm();
    auto* shown = h.child<QLabel>("folderProblem");
    QVERIFY(shown);
    QCOMPARE(shown->isVisible(), failingAtAboutBox);

    // Switching the folder between the About box and registration plays a folder that breaks, or
    // is repaired, while the operator is at the entry panel.
    h.results.folderFailing = failingAtRegistration;
    h.results.beginFailing = failingAtRegistration;
    h.register_(QStringLiteral("K-5"), QStringLiteral("Петров П.П."));
    QCOMPARE(h.form->session().ScreenState, int(ssPractice)); // the session runs all the same
    QCOMPARE(shown->isVisible(), failingAtRegistration);
    if (failingAtRegistration)
        QVERIFY2(shown->text().contains(QStringLiteral("/results")), qPrintable(shown->text()));
    if (secondSession) {
        h.openAboutAndConfirm();
        QCOMPARE(h.results.begun.size(), std::size_t(2));
    }
    runTasks(h, TaskCount);
    QCOMPARE(h.form->session().ScreenState, int(ssFinished));

    QCOMPARE(h.prompts.warnings.size(), told);
    QCOMPARE(h.prompts.questions.size(), 0);
    // Builds a list of `told` equal names, which is empty for 0, so this checks the number of
    // prompts and the panel in front at each of them together.
    QCOMPARE(frontAtPrompt, QStringList(told, QStringLiteral("PaPassword")));
}

void TestSession::closingMidTaskEmptiesTheTestScreenBeforeTheQuestion_data() {
    QTest::addColumn<int>("phasesRun"); // timer ticks after F1
    QTest::newRow("during the caption") << 0;
    QTest::newRow("during the numbers") << 1;
    QTest::newRow("during the answer period") << 2;
    // Three ticks make a task, so six ticks finish tasks 1 and 2 and the seventh replaces task 3's
    // caption with its numbers.
    QTest::newRow("during task 3's numbers") << 7;
}

void TestSession::closingMidTaskEmptiesTheTestScreenBeforeTheQuestion() {
    QFETCH(int, phasesRun);
    FormHarness h;
    h.results.failing = true; // so that closing asks about another folder
    h.startSession();
    h.key(Qt::Key_F1);
    for (int tick = 0; tick < phasesRun; ++tick)
        h.elapse();
    auto* paTest = h.child<QWidget>("paTest");
    QCOMPARE(h.form->frontPanel(), paTest);
    // Proves that the panel has children to hide; on an empty panel the later check for visible
    // ones would pass without meaning anything.
    QVERIFY(!paTest->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());

    QStringList shownAtQuestion;
    QImage behindQuestion;
    // Runs while the question is being asked, the one moment that matters here: it lists the
    // panel's visible children and takes a picture of the form.
    h.prompts.onPrompt = [&] {
        for (QWidget* w : paTest->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (w->isVisible())
                shownAtQuestion << w->objectName();
        }
        behindQuestion = h.form->grab().toImage();
    };
    h.key(Qt::Key_F4, Qt::AltModifier);
    // Exactly one question also means that the handler ran; otherwise the empty list checked next
    // would prove nothing.
    QCOMPARE(h.prompts.questions.size(), 1);
    QVERIFY2(shownAtQuestion.isEmpty(), qPrintable(shownAtQuestion.join(u' ')));
    // What the window shows behind the question: the panel's colour and nothing else.
    QVERIFY(!behindQuestion.isNull());
    // The corner pixel serves as the background colour, and the loops count the pixels that differ
    // from it. The picture catches what the list of child widgets cannot, such as something
    // painted by the panel itself.
    const QRgb background = behindQuestion.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < behindQuestion.height(); ++y) {
        for (int x = 0; x < behindQuestion.width(); ++x)
            drawn += behindQuestion.pixel(x, y) != background;
    }
    QCOMPARE(drawn, 0);
}

// Supplies main() with a QApplication and runs the slots. The .moc include that follows is needed
// because a class with Q_OBJECT is declared in a .cpp.
QTEST_MAIN(TestSession)
#include "tst_session.moc"
