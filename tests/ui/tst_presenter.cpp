// SPDX-License-Identifier: GPL-3.0-or-later
// The backing-store presenter: a screen shows only for its own phase, and its onset is the
// clock reading as the copy starts, or once the display server has carried it out where that
// can be waited for; frame counts follow from the refresh rate.
#include "BackingStorePresenter.h"

#include <QLabel>
#include <QTest>
#include <QWidget>

using namespace vzp;

namespace {

// A window on screen with one caption on it, as a timed screen changes it.
struct CaptionWindow {
    CaptionWindow() {
        window.resize(300, 200);
        caption = new QLabel(QStringLiteral("Задание 1"), &window);
        caption->setGeometry(10, 10, 200, 40);
        window.show();
    }
    QWidget window;
    QLabel* caption = nullptr;
};

} // namespace

class PresenterTest : public QObject {
    Q_OBJECT

private slots:
    void framesForDuration_data();
    void framesForDuration();
    void showsOnlyThePreparedPhase();
    void nothingPreparedWhileHidden();
    void onsetIsWhenTheServerHasCarriedTheCopyOut();
};

void PresenterTest::framesForDuration_data() {
    QTest::addColumn<int>("ms");
    QTest::addColumn<double>("hz");
    QTest::addColumn<qint64>("frames");
    QTest::newRow("caption 60 Hz") << 1000 << 60.0 << qint64{60};
    QTest::newRow("exposure 60 Hz") << 2000 << 60.0 << qint64{120};
    QTest::newRow("exposure 59.94 Hz") << 2000 << 59.94 << qint64{120};
    QTest::newRow("caption 75 Hz") << 1000 << 75.0 << qint64{75};
    QTest::newRow("caption 144 Hz") << 1000 << 144.0 << qint64{144};
    QTest::newRow("exposure 50 Hz") << 2000 << 50.0 << qint64{100};
    QTest::newRow("caption 143.9 Hz rounds up") << 1000 << 143.9 << qint64{144};
    QTest::newRow("never fewer than one") << 1 << 60.0 << qint64{1};
}

void PresenterTest::framesForDuration() {
    QFETCH(int, ms);
    QFETCH(double, hz);
    QFETCH(qint64, frames);
    QCOMPARE(framesFor(ms, hz), frames);
}

void PresenterTest::showsOnlyThePreparedPhase() {
    CaptionWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QWidget& window = shown.window;
    QLabel* caption = shown.caption;

    std::int64_t clock = 7'000'000;
    BackingStorePresenter presenter(window, [&clock] { return clock; });
    int reports = 0;
    presenter.setOnPresented([&](const Onset&) { ++reports; });
    const Screen screen{
        0, QRegion(caption->geometry()), &window, {{caption, "Задание 2", QImage()}}};

    QVERIFY(!presenter.show(0)); // nothing prepared
    presenter.prepare(screen);
    QCOMPARE(caption->text(), QStringLiteral("Задание 1")); // rendered with it, not given it
    QVERIFY(!presenter.show(1));                            // prepared for another step
    QVERIFY(!presenter.lastOnset());
    QVERIFY(!presenter.show(0)); // and gone with the wrong call

    presenter.prepare(screen);
    clock += 123;
    QVERIFY(presenter.show(0));
    const std::optional<Onset> onset = presenter.lastOnset();
    QVERIFY(onset);
    QCOMPARE(onset->monotonicUs, std::int64_t{7'000'123});
    QVERIFY(!onset->fromDisplayServer);
    QCOMPARE(onset->frame, std::int64_t{-1});
    QCOMPARE(reports, 1);
    QVERIFY(!presenter.show(0)); // shown once
    QCOMPARE(reports, 1);

    presenter.prepare(screen);
    presenter.discard();
    QVERIFY(!presenter.show(0));
}

void PresenterTest::nothingPreparedWhileHidden() {
    QWidget window;
    window.resize(100, 100);
    BackingStorePresenter presenter(window);
    presenter.prepare({1, QRegion(0, 0, 10, 10), &window, {}});
    QVERIFY(!presenter.show(1));
    QVERIFY(!presenter.lastOnset());
}

void PresenterTest::onsetIsWhenTheServerHasCarriedTheCopyOut() {
    CaptionWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    QWidget& window = shown.window;
    QLabel* caption = shown.caption;

    std::int64_t clock = 3'000'000;
    int waits = 0;
    // The server takes 420 µs to carry the copy out.
    BackingStorePresenter presenter(
        window, [&clock] { return clock; },
        [&] {
            ++waits;
            clock += 420;
        });
    std::vector<Onset> reported;
    presenter.setOnPresented([&](const Onset& onset) { reported.push_back(onset); });
    presenter.prepare(
        {0, QRegion(caption->geometry()), &window, {{caption, "Задание 2", QImage()}}});
    QVERIFY(presenter.show(0));
    QCOMPARE(waits, 1);
    QCOMPARE(reported.size(), std::size_t{1});
    QCOMPARE(reported[0].sentUs, std::int64_t{3'000'000});
    QCOMPARE(reported[0].monotonicUs, std::int64_t{3'000'420});
    QCOMPARE(reported[0].phase, 0);
    QVERIFY(!reported[0].fromDisplayServer);

    presenter.prepare({1, QRegion(caption->geometry()), &window, {}});
    QVERIFY(!presenter.show(0)); // nothing copied, nothing waited for
    QCOMPARE(waits, 1);
}

QTEST_MAIN(PresenterTest)
#include "tst_presenter.moc"
