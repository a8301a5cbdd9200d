// SPDX-License-Identifier: GPL-3.0-or-later
// The window's static layout: every line of the instruction and of the closing message whole in
// its box, the design centred on windows larger than itself, and controls made after the first
// frame the same as those made with the window.
#include "FormHarness.h"
#include "FormLayout.h"
#include "WindowLook.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

using namespace vzp;
using namespace vzp::test;

class TestFormLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void instructionLinesAreWhole();
    void closingMessageIsWholeCentredAndClearOfTheBorder();
    void designMovesAsOne_data();
    void designMovesAsOne();
    void controlsMadeLaterAreThoseMadeAtOnce();
    void untilItsControlsComeTheWindowHasOnlyItsPanels();
    void theFirstStepThatNeedsControlsMakesThem_data();
    void theFirstStepThatNeedsControlsMakesThem();
};

namespace {

// The width a line of text has inside the box: the viewport less the document's margins.
qreal innerWidth(const QTextEdit* box) {
    return box->viewport()->width() - 2 * box->document()->documentMargin();
}

// Every named widget of the window: its kind, parent, place in the window, visibility, state.
QStringList describe(const TForm1& form) {
    QStringList lines;
    for (const QWidget* w : form.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QRect inForm(w->mapTo(&form, QPoint(0, 0)), w->size());
        lines << QStringLiteral("%1 %2 in %3 at %4,%5 %6x%7 %8 %9")
                     .arg(w->objectName(), QLatin1String(w->metaObject()->className()),
                          w->parentWidget()->objectName())
                     .arg(inForm.x())
                     .arg(inForm.y())
                     .arg(inForm.width())
                     .arg(inForm.height())
                     .arg(w->isVisibleTo(&form) ? QLatin1String("shown") : QLatin1String("hidden"),
                          w->isEnabled() ? QLatin1String("enabled") : QLatin1String("disabled"));
    }
    lines.sort();
    return lines;
}

// The order Tab goes through the window's named widgets.
QStringList focusChain(const TForm1& form) {
    QStringList chain;
    const QWidget* w = &form;
    do {
        if (!w->objectName().isEmpty())
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != &form);
    return chain;
}

void compareLines(const QStringList& later, const QStringList& atOnce) {
    for (qsizetype i = 0; i < std::min(later.size(), atOnce.size()); ++i)
        QCOMPARE(later[i], atOnce[i]);
    QCOMPARE(later.size(), atOnce.size());
}

void runToTheEnd(FormHarness& h) {
    h.startSession();
    h.form->FormKeyDown(112);
    while (h.form->session().ScreenState != ssFinished)
        h.elapse();
}

} // namespace

void TestFormLayout::instructionLinesAreWhole() {
    FormHarness h;
    auto* box = h.child<QTextEdit>("mInstruction");
    const QFontMetricsF metrics(box->font(), box);
    // Whole-pixel advances, as the design's platform draws the font: 11 px, not 11.4.
    QCOMPARE(metrics.horizontalAdvance(QLatin1Char('M')), 11.0);
    const qreal room = innerWidth(box);
    const QStringList lines = FormLayout::instructionLines();
    QCOMPARE(lines.size(), 13);
    for (const QString& line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= room,
                 qPrintable(QStringLiteral("%1 px of %2: %3")
                                .arg(metrics.horizontalAdvance(line))
                                .arg(room)
                                .arg(line)));
    }
    // And as the box lays them out: one line per line of text, none wider than the box.
    QTextDocument* document = box->document();
    QCOMPARE(document->blockCount(), lines.size());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QCOMPARE(block.layout()->lineCount(), 1);
        QVERIFY2(block.layout()->lineAt(0).naturalTextWidth() <= room, qPrintable(block.text()));
    }
}

void TestFormLayout::closingMessageIsWholeCentredAndClearOfTheBorder() {
    FormHarness h;
    runToTheEnd(h);
    auto* box = h.child<QTextEdit>("mInstruction");
    const qreal room = innerWidth(box);
    const QFontMetricsF metrics(box->font(), box);
    QCOMPARE(metrics.horizontalAdvance(QLatin1Char('M')), 19.0);
    QTextDocument* document = box->document();
    QStringList shown;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        shown << block.text();
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QString text = block.text().mid(line.textStart(), line.textLength()).trimmed();
            QVERIFY2(metrics.horizontalAdvance(text) <= room, qPrintable(text));
            if (text.isEmpty())
                continue;
            // Centred: as much room left of the text as right of it, to the pixel.
            const QString raw = block.text().mid(line.textStart(), line.textLength());
            const int start = line.textStart() + int(raw.indexOf(text));
            const qreal left = line.cursorToX(start);
            const qreal right = room - line.cursorToX(start + int(text.size()));
            QVERIFY2(std::abs(left - right) <= metrics.horizontalAdvance(QLatin1Char(' ')) + 1,
                     qPrintable(QStringLiteral("%1 | %2 | %3").arg(left).arg(text).arg(right)));
        }
    }
    // Every line of the message is there, the blank ones too.
    QCOMPARE(document->blockCount(), FormLayout::closingLines().size());
    for (const QString& line : FormLayout::closingLines()) {
        if (!line.isEmpty())
            QVERIFY2(shown.contains(line), qPrintable(line));
    }
    // The last line ends clear of the bottom border.
    const QTextBlock last = document->lastBlock();
    const qreal bottom = document->documentLayout()->blockBoundingRect(last).bottom();
    QVERIFY2(
        bottom + 4 <= box->viewport()->height(),
        qPrintable(
            QStringLiteral("text ends at %1 of %2").arg(bottom).arg(box->viewport()->height())));
}

void TestFormLayout::designMovesAsOne_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("placement");
    QTest::addColumn<QPoint>("offset");
    const int centred = int(Placement::Centred);
    QTest::newRow("1024x768: narrower than the design, centred down")
        << QSize(1024, 768) << centred << QPoint(0, 7);
    QTest::newRow("1280x1024") << QSize(1280, 1024) << centred << QPoint(126, 135);
    QTest::newRow("1920x1080") << QSize(1920, 1080) << centred << QPoint(446, 163);
    QTest::newRow("1920x1080, Placement=design")
        << QSize(1920, 1080) << int(Placement::Design) << QPoint(0, 0);
    QTest::newRow("the design's own size") << DesignSize << centred << QPoint(0, 0);
}

void TestFormLayout::designMovesAsOne() {
    QFETCH(QSize, window);
    QFETCH(int, placement);
    QFETCH(QPoint, offset);
    FormHarness h;
    h.form->setPlacement(static_cast<Placement>(placement));
    h.form->resize(window);
    QApplication::processEvents();
    QCOMPARE(h.form->size(), window);
    auto check = [&](const char* screen, QStringList& seen) {
        QCOMPARE(h.form->layout().offset(), offset);
        for (const char* panel : {"PaPassword", "paInstr", "paTest"})
            QCOMPARE(h.child(panel)->geometry(), QRect(QPoint(0, 0), window));
        for (const FormLayout::Placed& placed : h.form->layout().placed()) {
            QVERIFY(placed.widget);
            seen << placed.widget->objectName();
            QVERIFY2(placed.widget->geometry() == placed.designed.translated(offset),
                     qPrintable(QStringLiteral("%1 on the %2 screen").arg(seen.last(), screen)));
        }
    };
    QStringList entry;
    check("entry", entry);
    if (QTest::currentTestFailed())
        return;
    for (const char* name : {"GroupBoxUser", "GroupBoxPasswrd", "BtnEnter", "BtnExit", "gbInstr",
                             "paExample", "stNumTask", "bbFinish", "imLeftRight"})
        QVERIFY2(entry.contains(QLatin1String(name)), name);
    // Designed rectangles, offsets aside.
    QCOMPARE(h.child("BtnEnter")->geometry(), QRect(272, 408, 145, 33).translated(offset));
    QCOMPARE(h.child("gbInstr")->geometry(), QRect(4, 4, 1015, 337).translated(offset));

    h.startSession();
    h.form->FormKeyDown(112); // F1: the number panels and answer fields move to the test panel
    QStringList test;
    check("test", test);
    if (QTest::currentTestFailed())
        return;
    for (int p = 1; p <= PositionCount; ++p) {
        QVERIFY(test.contains(QStringLiteral("NumberPanel%1").arg(p)));
        QCOMPARE(h.form->numberPanel(p)->geometry(),
                 FormLayout::numberPanelRect(Grid::Test, p).translated(offset));
        QCOMPARE(h.form->answerField(p)->geometry(),
                 FormLayout::answerFieldRect(Grid::Test, p).translated(offset));
    }
    // A resize during the test moves everything again.
    h.form->resize(DesignSize);
    QApplication::processEvents();
    QCOMPARE(h.form->layout().offset(), QPoint(0, 0));
    QCOMPARE(h.form->numberPanel(5)->geometry(), FormLayout::numberPanelRect(Grid::Test, 5));
}

void TestFormLayout::controlsMadeLaterAreThoseMadeAtOnce() {
    // One window at a time: the keyboard goes to the active one.
    auto run = [](Controls controls, QStringList& made, QStringList& tabs, QStringList& practice) {
        FormHarness h({}, true, controls);
        if (controls == Controls::Later) {
            h.form->buildControls();
            h.form->buildControls(); // once only
            QApplication::processEvents();
            QVERIFY(!h.form->windowIcon().isNull());
        }
        QCOMPARE(h.form->frontPanel(), h.child("PaPassword"));
        made = describe(*h.form);
        tabs = focusChain(*h.form);
        h.startSession();
        QCOMPARE(h.form->session().ScreenState, ssPractice);
        practice = describe(*h.form);
    };
    QStringList made[2], tabs[2], practice[2];
    run(Controls::Now, made[0], tabs[0], practice[0]);
    run(Controls::Later, made[1], tabs[1], practice[1]);
    if (QTest::currentTestFailed())
        return;
    compareLines(made[1], made[0]);
    compareLines(tabs[1], tabs[0]);
    compareLines(practice[1], practice[0]);
}

void TestFormLayout::untilItsControlsComeTheWindowHasOnlyItsPanels() {
    std::vector<std::string> callsAtOnce;
    {
        const FormHarness atOnce;
        callsAtOnce = atOnce.desktop.calls;
    }
    FormHarness later({}, true, Controls::Later);
    QStringList named;
    for (const QWidget* w : later.form->findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
            named << w->objectName();
    }
    named.sort();
    QCOMPARE(named, QStringList({"PaPassword", "paInstr", "paTest"}));
    QVERIFY(!later.form->layout().controlsBuilt());
    QCOMPARE(later.form->frontPanel(), later.child("PaPassword"));
    for (const char* panel : {"PaPassword", "paInstr", "paTest"})
        QVERIFY(later.child(panel)->isVisible()); // no screen is ever hidden
    // What the window's creation does is done all the same, in the same order.
    QVERIFY(!callsAtOnce.empty());
    QCOMPARE(later.desktop.calls, callsAtOnce);
}

void TestFormLayout::theFirstStepThatNeedsControlsMakesThem_data() {
    QTest::addColumn<int>("step");
    QTest::newRow("the About box's OK") << 0;
    QTest::newRow("Enter before the About box") << 1;
    QTest::newRow("the entry step called directly") << 2;
}

// A step the operator takes before the controls have come finds them there, as it would have.
void TestFormLayout::theFirstStepThatNeedsControlsMakesThem() {
    QFETCH(int, step);
    auto run = [step](Controls controls, QStringList& after, int& state) {
        FormHarness h({}, true, controls);
        if (step == 0)
            h.openAboutAndConfirm();
        else if (step == 1)
            h.key(Qt::Key_Return);
        else
            h.form->BtnEnterClick();
        QApplication::processEvents();
        QVERIFY(h.form->layout().controlsBuilt());
        after = describe(*h.form);
        state = h.form->session().ScreenState;
    };
    QStringList after[2];
    int state[2] = {-1, -1};
    run(Controls::Now, after[0], state[0]);
    run(Controls::Later, after[1], state[1]);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(state[1], state[0]);
    compareLines(after[1], after[0]);
}

QTEST_MAIN(TestFormLayout)
#include "tst_formlayout.moc"
