// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows side of the read-back test (readback.sh runs it under wine): a whole session of
// the window with the real timer and clock, its screens copied up as the Windows program copies
// them. At each checkpoint, once the screen has settled, the widgets' own render goes into the
// shared folder (VZP_READBACK_DIR) with a marker saying where the window's client area is on the
// screen; the Linux side reads the display there, acknowledges, and compares. The event loop
// runs all the while: under wine a copy reaches the X server only when the queue is served.
#include "DxgiFlipPresenter.h"
#include "NumericEdit.h"
#include "PlantingPresenter.h"
#include "RealWindow.h"
#include "VisualMemoryUnit.h"
#include "WindowLook.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTest>
#include <memory>
#include <vector>

using namespace vzp;
using namespace vzp::test;

namespace {

// Long enough after an onset for the window's own repaint to have gone up, and well inside
// the shortest screen (the caption's second), so the reading is of that screen.
constexpr int SettleMs = 200;
constexpr int AckLimitMs = 20'000;

QString sharedFolder() {
    return qEnvironmentVariable("VZP_READBACK_DIR");
}

// Planted with the dropped rest: the window's own repaint never comes either, so what stays
// on the display is the caption copied alone into the practice screen.
class RepaintSuppression final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        return active && event->type() == QEvent::UpdateRequest;
    }
    bool active = false;
};

struct RealSession : RealWindow {
    explicit RealSession(bool dropRest = false) {
        // As the Windows program places it.
        form->setPlacement(Placement::Centred);
        if (QScreen* screen = form->screen())
            form->setGeometry(screen->availableGeometry());
        form->showMaximized();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // The presenter the Windows program makes (under wine the copy on the compositor's
        // grid, the swap chain having no statistics), watched.
        form->usePresenter(std::make_unique<PlantingPresenter>(
            makeWindowsPresenter(*form, [this] { return clock.nowUs(); }), dropRest,
            [this](const Onset& onset) {
                if (onset.phase >= 0 && onset.phase <= 2)
                    onsets.push_back(onset.phase);
            }));
        form->installEventFilter(&suppression);
        form->windowHandle()->installEventFilter(&suppression);
        QTest::qWait(300);
    }
    ~RealSession() {
        suppression.active = false;
        if (form && form->isVisible())
            form->close();
    }

    // The screen of that phase is reported as the count-th, then has its time to settle.
    bool waitForOnset(int phase, std::size_t count) {
        const bool reached =
            QTest::qWaitFor([&] { return onsets.size() >= count && onsets.back() == phase; }, 5000);
        QTest::qWait(SettleMs);
        return reached && onsets.size() == count;
    }

    RepaintSuppression suppression;
    std::vector<int> onsets; // the phases reported, in order
};

QImage rendered(QWidget& window) {
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class ReadBackProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyScreenIsWholeOnTheDisplay();
    void plantedCaptionWithoutTheRestOfTheWindow();

private:
    void checkpoint(RealSession& s, const QString& name);
};

void ReadBackProbe::initTestCase() {
    QVERIFY2(!sharedFolder().isEmpty() && QDir(sharedFolder()).exists(),
             "VZP_READBACK_DIR names the folder shared with the reading side");
    QApplication::setCursorFlashTime(0); // the text cursor stays as it is drawn
    installFontSubstitutions();
}

// Hands the screen up now to the reading side and waits, serving the window, until it has
// read the display. The screen must still be the one rendered when the reading is done.
void ReadBackProbe::checkpoint(RealSession& s, const QString& name) {
    const std::size_t onsets = s.onsets.size();
    const QImage widgets = rendered(*s.form);
    const QString base = QDir(sharedFolder()).filePath(name);
    QVERIFY(widgets.save(base + QStringLiteral("-widgets.png"), "PNG", 90));
    const QPoint at = s.form->mapToGlobal(QPoint(0, 0));
    QSaveFile marker(base + QStringLiteral(".ready"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write(QStringLiteral("%1 %2 %3 %4\n")
                     .arg(widgets.width())
                     .arg(widgets.height())
                     .arg(at.x())
                     .arg(at.y())
                     .toLatin1());
    QVERIFY(marker.commit());
    QElapsedTimer waited;
    waited.start();
    QVERIFY2(
        QTest::qWaitFor([&] { return QFile::exists(base + QStringLiteral(".ack")); }, AckLimitMs),
        qPrintable(name + QStringLiteral(": the display was not read")));
    QVERIFY2(s.onsets.size() == onsets,
             qPrintable(QStringLiteral("%1: the next screen came before the display was read "
                                       "(%2 ms)")
                            .arg(name)
                            .arg(waited.elapsed())));
    QVERIFY2(rendered(*s.form) == widgets,
             qPrintable(name + QStringLiteral(": the widgets changed while the display was read")));
}

void ReadBackProbe::everyScreenIsWholeOnTheDisplay() {
    RealSession s;
    if (QTest::currentTestFailed())
        return;
    s.start();
    QTest::qWait(300);
    QCOMPARE(s.form->session().ScreenState, ssPractice);
    checkpoint(s, QStringLiteral("practice"));
    if (QTest::currentTestFailed())
        return;

    const QStringList phaseNames{QStringLiteral("caption"), QStringLiteral("numbers"),
                                 QStringLiteral("answer")};
    std::size_t onsets = 0;
    s.key(Qt::Key_F1);
    for (int task = 1; task <= TaskCount; ++task) {
        for (int phase = 0; phase <= 2; ++phase) {
            QVERIFY2(s.waitForOnset(phase, ++onsets), "the screen was reported");
            if (task != 1 && task != TaskCount)
                continue;
            checkpoint(s, QStringLiteral("task%1-%2").arg(task).arg(phaseNames[phase]));
            if (QTest::currentTestFailed())
                return;
        }
        if (task == 1) {
            // What the subject types is in its field, with the focus on the next one.
            QTest::keyClicks(static_cast<QWidget*>(nullptr), QStringLiteral("1425"));
            QTest::qWait(SettleMs);
            QCOMPARE(s.form->session().Answers(1, 1), 14);
            QCOMPARE(s.form->session().Answers(1, 2), 25);
            QCOMPARE(s.form->answerField(1)->text(), QStringLiteral("14"));
            QCOMPARE(s.form->answerField(2)->text(), QStringLiteral("25"));
            checkpoint(s, QStringLiteral("task1-typed"));
            if (QTest::currentTestFailed())
                return;
        }
        s.key(Qt::Key_Return);
    }
    QVERIFY(QTest::qWaitFor([&] { return s.form->session().ScreenState == ssFinished; }, 2000));
    QTest::qWait(300);
    checkpoint(s, QStringLiteral("closing"));
}

void ReadBackProbe::plantedCaptionWithoutTheRestOfTheWindow() {
    RealSession s(true);
    if (QTest::currentTestFailed())
        return;
    s.start();
    QTest::qWait(300);
    QCOMPARE(s.form->session().ScreenState, ssPractice);
    s.suppression.active = true;
    s.key(Qt::Key_F1);
    QVERIFY(s.waitForOnset(0, 1));
    checkpoint(s, QStringLiteral("planted-task1-caption"));
}

QTEST_MAIN(ReadBackProbe)
#include "readback_probe.moc"
