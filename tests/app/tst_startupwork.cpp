// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up work put off until the window has been drawn, as the program's main() does it.
#include "StartupWork.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace {

class CountingWidget final : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

} // namespace

class TestStartupWork : public QObject {
    Q_OBJECT

private slots:
    void workWaitsForTheFirstPaint();
    void workRunsOnceHoweverOftenTheWindowPaints();
    void workFollowsAWindowItsChildrenCoverAllOver();
};

void TestStartupWork::workWaitsForTheFirstPaint() {
    CountingWidget window;
    int paintsWhenRun = -1;
    vzp::afterFirstFrame(window, [&] { paintsWhenRun = window.paints; });
    QCoreApplication::processEvents();
    QCOMPARE(paintsWhenRun, -1); // not shown, not drawn: nothing yet
    window.show();
    QTRY_VERIFY(paintsWhenRun != -1);
    QVERIFY(paintsWhenRun >= 1);
}

void TestStartupWork::workRunsOnceHoweverOftenTheWindowPaints() {
    CountingWidget window;
    int runs = 0;
    vzp::afterFirstFrame(window, [&] { ++runs; });
    window.show();
    QTRY_COMPARE(runs, 1);
    const int paintsBefore = window.paints;
    window.repaint();
    window.update();
    QTRY_VERIFY(window.paints > paintsBefore);
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

// As the program's window: three opaque panels fill it, so only they are painted.
void TestStartupWork::workFollowsAWindowItsChildrenCoverAllOver() {
    CountingWidget window;
    window.resize(300, 200);
    auto* panel = new CountingWidget;
    panel->setParent(&window);
    panel->setAutoFillBackground(true);
    panel->setGeometry(0, 0, 300, 200);
    int panelPaintsWhenRun = -1;
    vzp::afterFirstFrame(window, [&] { panelPaintsWhenRun = panel->paints; });
    window.show();
    QTRY_VERIFY(panelPaintsWhenRun != -1);
    QVERIFY(panelPaintsWhenRun >= 1);
    QCOMPARE(window.paints, 0);
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TestStartupWork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupwork.moc"
