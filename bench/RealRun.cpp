// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealRun.h"

#include "VisualMemoryUnit.h"
#include "X11PresentPresenter.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace vzp::bench {

namespace {

constexpr int AnswerAfter = 250; // ms into each answer period the subject presses Enter

// Runs the event loop for a while, as a subject or an operator takes their time.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the window shows in its test area, as the X server holds it.
QImage shownArea(X11WindowLink& link, const QRect& area) {
    xcb_connection_t* c = link.connection();
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, link.window(),
                      static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                      static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), ~0U),
        nullptr);
    QImage image;
    if (reply && xcb_get_image_data_length(reply) >= area.width() * area.height() * 4)
        image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32)
                    .copy();
    std::free(reply);
    return image;
}

QRect inForm(const QWidget& form, const QWidget* w) {
    return {w->mapTo(&form, QPoint(0, 0)), w->size()};
}

} // namespace

void TickObserver::setOnTimeout(std::function<void()> handler) {
    m_inner.setOnTimeout([this, handler = std::move(handler)] {
        const std::int64_t entered = monotonicNs();
        handler();
        if (m_after)
            m_after(entered);
    });
}

RealRun::RealRun(int sessions, bool copy)
    : m_sessions(sessions)
    , m_copy(copy) {}

RealRun::~RealRun() = default;

void RealRun::run() {
    for (int s = 0; s < m_sessions; ++s)
        runSession();
}

void RealRun::runSession() {
    m_timer = std::make_unique<PreciseTimer>();
    m_ticks = std::make_unique<TickObserver>(*m_timer);
    m_results = std::make_unique<ResultsStore>(m_resultsDir.path());
    m_form =
        std::make_unique<TForm1>(FormSeams{m_desktop, m_clock, *m_ticks, m_operator, m_prompts,
                                           m_results.get(), [] { return RegionalSettings{}; }});
    TForm1& form = *m_form;
    form.setGeometry(form.screen()->availableGeometry());
    form.show();
    form.activateWindow();
    pause(300);
    // As the program does: Present where the server has it, unless the copy is asked for.
    if (m_copy)
        qputenv("VZP_PRESENTER", "copy");
    std::unique_ptr<Presenter> presenter = makeX11Presenter(form);
    qunsetenv("VZP_PRESENTER");
    const std::unique_ptr<X11WindowLink> probe =
        X11WindowLink::open(static_cast<std::uint32_t>(form.winId()));
    const Presenter& used = *presenter;
    m_presented = used.countsFrames();
    form.usePresenter(std::move(presenter));
    for (int waited = 0; m_presented && used.refreshHz() <= 0 && waited < 5000; waited += 50)
        pause(50); // the refresh is measured first where RandR does not tell it

    form.AboutConfirmed();
    form.findChild<QLineEdit*>(QStringLiteral("EditUser"))->setText(QStringLiteral("B-1"));
    form.findChild<QLineEdit*>(QStringLiteral("EditPassword"))
        ->setText(QStringLiteral("Стендов С.С."));
    form.BtnEnterClick();
    pause(500);

    // The handlers' entry times: the change each one asks for should show right after it.
    std::array<std::int64_t, TaskCount + 1> captionAt{};
    std::array<std::int64_t, TaskCount + 1> exposureAt{};
    std::array<std::int64_t, TaskCount + 1> answerAt{};
    bool finished = false;
    QRect testArea;
    // Until the event loop runs, the window shows the screen just copied; then the widgets
    // repaint the same area from their new state, which must come out the same.
    auto checkShownScreen = [&] {
        if (m_presented || !probe)
            return; // the screen goes up at a refresh still to come
        auto shown = std::make_shared<QImage>(shownArea(*probe, testArea));
        if (shown->isNull())
            return;
        QTimer::singleShot(100, &form, [this, &probe, testArea, shown] {
            ++m_checked;
            if (shownArea(*probe, testArea) == *shown)
                ++m_matching;
        });
    };
    m_ticks->setAfterTick([&](std::int64_t entered) {
        const int task = form.session().CurrentTask;
        checkShownScreen();
        if (form.session().CyclePhase == 1)
            exposureAt[task] = entered;
        if (form.session().CyclePhase != 2)
            return;
        answerAt[task] = entered;
        QTimer::singleShot(AnswerAfter, &form, [&] {
            const std::int64_t pressed = monotonicNs();
            form.bbFinishClick();
            finished = form.session().ScreenState == ssFinished;
            if (!finished) {
                captionAt[form.session().CurrentTask] = pressed;
                checkShownScreen();
            }
        });
    });
    captionAt[1] = monotonicNs();
    form.bbTestClick();

    // The timed area has its test places only now. The observer looks there alone: at the
    // test's start the rest of the test screen changes as well, just before the caption.
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    std::vector<Rect> area;
    for (const QRect& r : form.timedRegion())
        area.push_back({r.x() + origin.x(), r.y() + origin.y(), r.width(), r.height()});
    auto* captionLabel = form.findChild<QLabel*>(QStringLiteral("stNumTask"));
    testArea = inForm(form, captionLabel);
    for (int p = 1; p <= PositionCount; ++p)
        testArea |= inForm(form, form.numberPanel(p));
    checkShownScreen();

    QEventLoop loop;
    while (!finished)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    pause(300);
    for (int t = 1; t <= TaskCount; ++t) {
        const Change caption{captionAt[t], area};
        const Change exposure{exposureAt[t], area};
        const Change answer{answerAt[t], area};
        m_captions.push_back({caption, exposure, TaskPause});
        m_exposures.push_back({exposure, answer, ExposureTime * 1000});
        m_recorded.push_back(form.session().Phases[static_cast<std::size_t>(t - 1)]);
    }

    m_ticks->setAfterTick({});
    form.close();
    m_form.reset();
    m_ticks.reset();
    m_timer.reset();
    pause(200);
}

} // namespace vzp::bench
