// SPDX-License-Identifier: GPL-3.0-or-later
// The window's static layout: every line of the instruction and of the closing message whole in
// its box, and the design centred on windows larger than itself.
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
};

namespace {

// The width a line of text has inside the box: the viewport less the document's margins.
qreal innerWidth(const QTextEdit* box) {
    return box->viewport()->width() - 2 * box->document()->documentMargin();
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

QTEST_MAIN(TestFormLayout)
#include "tst_formlayout.moc"
