// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealRun.h"

#include "VisualMemoryUnit.h"
#include "X11PresentPresenter.h"

#include <QApplication>
#include <QBackingStore>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <array>
#include <memory>

namespace vzp::bench {

namespace {

constexpr int AnswerAfter = 250; // ms into each answer period the subject presses Enter

// Runs the event loop for a while, as a subject or an operator takes their time.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the window's backing store holds in its test area: what it last put on screen there.
QImage storedArea(QWidget& window, const QRect& area) {
    QBackingStore* store = window.backingStore();
    store->beginPaint(QRegion());
    QImage copy;
    if (QPaintDevice* device = store->paintDevice(); device->devType() == QInternal::Image)
        copy = static_cast<QImage*>(device)->copy(area);
    store->endPaint();
    return copy;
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
    std::unique_ptr<Presenter> presenter =
        m_copy ? std::make_unique<BackingStorePresenter>(form, monotonicNowUs, x11CopyCarriedOut())
               : makeX11Presenter(form);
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
    // Until the event loop runs, the store holds the screen just shown; then the widgets
    // repaint the same area from their new state, which must come out the same.
    auto checkShownScreen = [&] {
        if (m_presented)
            return; // the screen went up from a pixmap; the store follows only afterwards
        auto shown = std::make_shared<QImage>(storedArea(form, testArea));
        if (shown->isNull())
            return;
        QTimer::singleShot(100, &form, [this, &form, testArea, shown] {
            ++m_checked;
            if (storedArea(form, testArea) == *shown)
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
