// SPDX-License-Identifier: GPL-3.0-or-later
// On an X server of the test's own: screens handed to Present land on the frames asked for,
// counted in frames, not in wall time; where it cannot be used a copy of pixmaps made ahead takes
// over, and Qt's backing store where there is no X server of its own to talk to.
#include "BackingStorePresenter.h"
#include "MonotonicClock.h"
#include "X11PresentPresenter.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <xcb/present.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

using namespace vzp;

namespace {

// Present with the XFixes regions it takes.
bool serverHasPresent() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, &xcb_present_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    const bool has =
        !xcb_connection_has_error(c) && present && present->present && xfixes && xfixes->present;
    xcb_disconnect(c);
    return has;
}

// Filled with its own colour.
void paint(QWidget& widget, QColor colour) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
}

QImage filled(QColor colour) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

std::uint64_t currentMsc(X11PresentLink& link) {
    link.notifyMsc(0);
    const std::optional<PresentCompletion> now = link.waitForCompletion();
    return now ? now->msc : 0;
}

// The window's pixel there, as 0xRRGGBB.
std::uint32_t pixelAt(X11WindowLink& link, QPoint at) {
    xcb_connection_t* c = link.connection();
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, link.window(),
                                          static_cast<std::int16_t>(at.x()),
                                          static_cast<std::int16_t>(at.y()), 1, 1, ~0U),
                            nullptr);
    std::uint32_t pixel = 0;
    if (reply && xcb_get_image_data_length(reply) >= 4)
        std::memcpy(&pixel, xcb_get_image_data(reply), 4);
    std::free(reply);
    return pixel & 0xffffff;
}

} // namespace

class X11PresentTest : public QObject {
    Q_OBJECT

private slots:
    void pixmapsLandOnTheirTargetFrames();
    void presenterShowsAtTheFrameAndReportsIt();
    void reportReadByARequestIsNotLost();
    void fallsBackWithoutPresent();
    void copyForcedBySwitch();
    void copyShowsOnlyItsRegionAndTimesIt();
};

void X11PresentTest::pixmapsLandOnTheirTargetFrames() {
    if (!serverHasPresent())
        QSKIP("this X server has no Present");
    QWidget window;
    window.resize(200, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto link = X11PresentLink::open(static_cast<std::uint32_t>(window.winId()));
    QVERIFY(link);

    const std::uint32_t red = link->createPixmap(filled(Qt::red));
    const std::uint32_t green = link->createPixmap(filled(Qt::green));
    const std::uint32_t blue = link->createPixmap(filled(Qt::blue));
    const std::uint64_t start = currentMsc(*link) + 10;
    QVERIFY(start > 10);
    // Queued well ahead, then the client is busy: the server keeps the frames all the same.
    const std::uint32_t first = link->presentPixmap(red, {}, {0, 0}, start);
    const std::uint32_t second = link->presentPixmap(green, {}, {0, 0}, start + 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::uint32_t third = link->presentPixmap(blue, {}, {0, 0}, start + 60 + 120);

    std::vector<PresentCompletion> shown;
    while (shown.size() < 3) {
        const std::optional<PresentCompletion> completion = link->waitForCompletion();
        QVERIFY(completion);
        if (completion->isPixmap)
            shown.push_back(*completion);
    }
    QCOMPARE(shown[0].serial, first);
    QCOMPARE(shown[1].serial, second);
    QCOMPARE(shown[2].serial, third);
    QCOMPARE(shown[0].msc, start);
    QCOMPARE(shown[1].msc - shown[0].msc, std::uint64_t{60});
    QCOMPARE(shown[2].msc - shown[1].msc, std::uint64_t{120});
    QVERIFY(shown[1].ustUs > shown[0].ustUs && shown[2].ustUs > shown[1].ustUs);
    QCOMPARE(pixelAt(*link, {10, 10}), std::uint32_t{0x0000ff});      // the last one is up
    QCOMPARE(pixelAt(*link, {100, 100}), pixelAt(*link, {150, 120})); // only its own area
    for (std::uint32_t pixmap : {red, green, blue})
        link->freePixmap(pixmap);
}

void X11PresentTest::presenterShowsAtTheFrameAndReportsIt() {
    if (!serverHasPresent())
        QSKIP("this X server has no Present");
    QWidget window;
    paint(window, Qt::white);
    window.resize(300, 200);
    auto* caption = new QWidget(&window); // only its background is presented
    caption->setGeometry(0, 0, 10, 10);
    paint(*caption, Qt::red);
    caption->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto link = X11PresentLink::open(static_cast<std::uint32_t>(window.winId()));
    QVERIFY(link);
    // A second connection reads the window's pixels.
    const auto probe = X11PresentLink::open(static_cast<std::uint32_t>(window.winId()), false);
    QVERIFY(probe);
    X11PresentPresenter presenter(window, std::move(link));
    QVERIFY(presenter.countsFrames());
    QTRY_VERIFY_WITH_TIMEOUT(presenter.refreshHz() > 0, 5000);
    const std::int64_t captionFrames = framesFor(1000, presenter.refreshHz());
    const std::int64_t exposureFrames = framesFor(2000, presenter.refreshHz());
    // Xvfb simulates 60 Hz on its own timers, which a busy machine runs late: the measured rate
    // is near 60, and the frame targets are whatever it gives.
    QVERIFY2(std::abs(presenter.refreshHz() - 60.0) < 0.6,
             qPrintable(QString::number(presenter.refreshHz())));
    std::vector<Onset> reported;
    presenter.setOnPresented([&](const Onset& onset) { reported.push_back(onset); });

    // The caption at the next refresh.
    const QRect area(40, 30, 80, 60);
    presenter.prepare({0, QRegion(area), caption, {}});
    QVERIFY(presenter.show(0));
    QVERIFY(!presenter.lastOnset()); // not before the server says so
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), std::size_t{1}, 5000);
    QVERIFY(reported[0].fromDisplayServer);
    QVERIFY(reported[0].frame > 0);
    QCOMPARE(reported[0].refreshHz, presenter.refreshHz());
    QCOMPARE(pixelAt(*probe, area.center()), std::uint32_t{0xff0000});
    QCOMPARE(pixelAt(*probe, area.bottomRight() + QPoint(5, 5)), std::uint32_t{0xffffff});

    // Each next screen is queued as soon as the one before is confirmed, for its frame.
    presenter.prepare({1, QRegion(area), &window, {}});
    QVERIFY(!presenter.show(0)); // prepared for another phase: dropped
    presenter.prepare({1, QRegion(area), &window, {}});
    QVERIFY(presenter.show(1, reported[0].frame + captionFrames));
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), std::size_t{2}, 5000);
    QCOMPARE(pixelAt(*probe, area.center()), std::uint32_t{0xffffff});
    presenter.prepare({2, QRegion(area), caption, {}});
    QVERIFY(presenter.show(2, reported[1].frame + exposureFrames));
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), std::size_t{3}, 5000);
    QCOMPARE(reported[1].frame - reported[0].frame, captionFrames);
    QCOMPARE(reported[2].frame - reported[1].frame, exposureFrames);
    QCOMPARE(presenter.lastOnset()->frame, reported[2].frame);
    QCOMPARE(pixelAt(*probe, area.center()), std::uint32_t{0xff0000});
}

void X11PresentTest::reportReadByARequestIsNotLost() {
    if (!serverHasPresent())
        QSKIP("this X server has no Present");
    QWidget window;
    paint(window, Qt::white);
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto link = X11PresentLink::open(static_cast<std::uint32_t>(window.winId()));
    QVERIFY(link);
    X11PresentPresenter presenter(window, std::move(link));
    QTRY_VERIFY_WITH_TIMEOUT(presenter.refreshHz() > 0, 5000);
    std::vector<Onset> reported;
    presenter.setOnPresented([&](const Onset& onset) { reported.push_back(onset); });

    const QRect area(40, 30, 80, 60);
    presenter.prepare({0, QRegion(area), &window, {}});
    QVERIFY(presenter.show(0));
    // The report reaches the socket while the program is busy, and the next screen's upload
    // (as the answer row's tick makes the next caption) takes it off the socket into the
    // connection's queue: the socket has nothing more to say.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    presenter.prepare({1, QRegion(area), &window, {}});
    QTRY_COMPARE_WITH_TIMEOUT(reported.size(), std::size_t{1}, 2000);
    QCOMPARE(reported[0].phase, 0);
}

void X11PresentTest::fallsBackWithoutPresent() {
    QWidget window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const std::unique_ptr<Presenter> presenter = makeX11Presenter(window);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool server = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    QCOMPARE(presenter->countsFrames(), server && serverHasPresent());
    // Without Present, pixmaps copied on a connection of its own; without an X server at all,
    // Qt's backing store.
    QCOMPARE(dynamic_cast<X11CopyPresenter*>(presenter.get()) != nullptr,
             server && !serverHasPresent());
    QCOMPARE(dynamic_cast<BackingStorePresenter*>(presenter.get()) != nullptr, !server);
}

void X11PresentTest::copyForcedBySwitch() {
    QWidget window;
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    qputenv("VZP_PRESENTER", "copy");
    const std::unique_ptr<Presenter> forced = makeX11Presenter(window);
    qunsetenv("VZP_PRESENTER");
    QVERIFY(dynamic_cast<X11CopyPresenter*>(forced.get()) != nullptr);
    QVERIFY(!forced->countsFrames());
}

void X11PresentTest::copyShowsOnlyItsRegionAndTimesIt() {
    QWidget window;
    paint(window, Qt::white);
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto probe = X11WindowLink::open(static_cast<std::uint32_t>(window.winId()));
    QVERIFY(probe);
    auto link = X11WindowLink::open(static_cast<std::uint32_t>(window.winId()));
    QVERIFY(link);
    X11CopyPresenter presenter(window, std::move(link));
    std::vector<Onset> reported;
    presenter.setOnPresented([&](const Onset& onset) { reported.push_back(onset); });

    // Two separate parts: only they are sent and copied, not the space between them.
    const QRect left(20, 20, 40, 40);
    const QRect right(200, 120, 40, 40);
    QWidget surface(&window);
    surface.setGeometry(window.rect());
    paint(surface, Qt::red);
    surface.hide();
    presenter.prepare({0, QRegion(left) + right, &surface, {}});
    QVERIFY(presenter.lastOnset() == std::nullopt);
    const std::int64_t before = MonotonicClock::nowUs();
    QVERIFY(presenter.show(0));
    const std::int64_t after = MonotonicClock::nowUs();
    QCOMPARE(reported.size(), std::size_t{1});
    const Onset& onset = reported[0];
    QVERIFY(!onset.fromDisplayServer);
    QCOMPARE(onset.frame, std::int64_t{-1});
    QCOMPARE(onset.phase, 0);
    // Sent, then acknowledged by the server: both within the call.
    QVERIFY(before <= onset.sentUs && onset.sentUs <= onset.monotonicUs &&
            onset.monotonicUs <= after);
    QCOMPARE(pixelAt(*probe, left.center()), std::uint32_t{0xff0000});
    QCOMPARE(pixelAt(*probe, right.center()), std::uint32_t{0xff0000});
    QCOMPARE(pixelAt(*probe, QPoint(120, 90)), std::uint32_t{0xffffff});
    QCOMPARE(pixelAt(*probe, left.bottomRight() + QPoint(1, 1)), std::uint32_t{0xffffff});

    // Prepared for another phase: nothing shown, nothing reported.
    presenter.prepare({1, QRegion(left), &window, {}});
    QVERIFY(!presenter.show(2));
    QCOMPARE(reported.size(), std::size_t{1});
    QCOMPARE(pixelAt(*probe, left.center()), std::uint32_t{0xff0000});
    presenter.prepare({1, QRegion(left), &window, {}});
    QVERIFY(presenter.show(1));
    QCOMPARE(pixelAt(*probe, left.center()), std::uint32_t{0xffffff});
    QCOMPARE(presenter.lastOnset()->phase, 1);
}

QTEST_MAIN(X11PresentTest)
#include "tst_x11present.moc"
