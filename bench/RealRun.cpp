// SPDX-License-Identifier: GPL-3.0-or-later
// Whole sessions of the real window, each timed screen read back from the X server and checked.
#include "RealRun.h"

#include "DamageWatcher.h"
#include "NumericEdit.h"
#include "TimingThread.h"
#include "VisualMemoryUnit.h"
#include "X11PresentPresenter.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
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
// When each screen is read back, ms after its handler: settled, and well before the next.
constexpr int CaptionCheckAfter = 400;
constexpr int NumbersCheckAfter = 1000;
constexpr int AnswerRowCheckAfter = 100;
constexpr int TypeAfter = 130;
constexpr int TypedCheckAfter = 210;
constexpr int HoldWaited = 100;     // ms at most for the window to let its widgets repaint
constexpr int AfterHold = 30;       // ms for the repaint it lets through to go up
constexpr int FailuresWritten = 12; // per path: enough to see what went wrong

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

RealRun::RealRun(int sessions, bool copy, DamageWatcher& observer, std::string failures)
    : m_sessions(sessions)
    , m_copy(copy)
    , m_observer(observer)
    , m_failures(std::move(failures)) {}

RealRun::~RealRun() = default;

void RealRun::run() {
    for (int s = 0; s < m_sessions; ++s)
        runSession(s + 1);
}

void RealRun::checkWhole(QWidget& form, ScreenKind kind, int session, int task, std::int64_t due,
                         int waited) {
    // While the window holds its repaint, its widgets render nothing (grab() gives black):
    // the check waits for the hold to end, as the screen should by then.
    if (!form.updatesEnabled() && waited < HoldWaited) {
        QTimer::singleShot(5, &form, [this, &form, kind, session, task, due, waited] {
            checkWhole(form, kind, session, task, due, waited + 5);
        });
        return;
    }
    // Released just now: the repaint it let through has still to reach the server.
    if (waited > 0 && waited < HoldWaited) {
        QTimer::singleShot(AfterHold, &form, [this, &form, kind, session, task, due] {
            checkWhole(form, kind, session, task, due, HoldWaited);
        });
        return;
    }
    const QRect area(form.mapToGlobal(QPoint(0, 0)), form.size());
    const std::int64_t asked = monotonicNs();
    const ReadBack read = m_observer.readBack(area.x(), area.y(), area.width(), area.height());
    m_readBacks.emplace_back(asked, read.ns ? read.ns : monotonicNs());
    QImage shown;
    if (read.width > 0)
        shown = QImage(reinterpret_cast<const uchar*>(read.pixels.data()), read.width, read.height,
                       read.width * 4, QImage::Format_RGB32)
                    .copy();
    // The widgets' own render of the state they are in, which is what should be on screen.
    const QImage expected = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const ScreenComparison c = compareScreens(shown, expected);
    const auto k = static_cast<std::size_t>(kind);
    ++m_screens.checked[k];
    if (c.whole)
        ++m_screens.whole[k];
    m_screens.largestDiffering = std::max(m_screens.largestDiffering, c.differing);
    if (c.whole || m_failures.empty() || m_written >= FailuresWritten)
        return;
    ++m_written;
    QString name = QStringLiteral("%1-s%2-t%3-%4")
                       .arg(m_presented ? QStringLiteral("present") : QStringLiteral("copy"))
                       .arg(session)
                       .arg(task)
                       .arg(QString::fromLatin1(ScreenKindNames[k]).replace(' ', '-'));
    writeScreens(QString::fromStdString(m_failures), name, shown, expected, c.diff);
    std::fprintf(stderr,
                 "screen not whole: %s, %d pixels differ (largest channel %d)%s%s, read back "
                 "%.1f ms after the check was due\n",
                 qPrintable(name), c.differing, c.largestChannel,
                 waited > 0 ? "; the window had held its repaint" : "",
                 form.updatesEnabled() ? "" : ", and still held it",
                 static_cast<double>(asked - due) / 1e6);
}

void RealRun::runSession(int session) {
    m_timer = std::make_unique<PreciseTimer>(makeTimingThread());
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
    // Present where the server has it, unless the copy is asked for; on Present even where its
    // clock is not steady (Xvfb's runs on the server's timers), so the two paths compare.
    qputenv("VZP_PRESENTER", m_copy ? "copy" : "present");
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
    auto checkLater = [&, session](int ms, ScreenKind kind) {
        const int task = form.session().CurrentTask;
        const std::int64_t due = monotonicNs() + std::int64_t{ms} * 1'000'000;
        QTimer::singleShot(ms, &form, [this, &form, kind, session, task, due] {
            checkWhole(form, kind, session, task, due);
        });
    };
    // Digits as the keyboard gives them, to whichever field has the focus.
    auto type = [&form] {
        for (const char digit : {'4', '2'}) {
            QWidget* target = QApplication::focusWidget();
            if (!target)
                target = form.answerField(1);
            const auto key = static_cast<Qt::Key>(Qt::Key_0 + (digit - '0'));
            const QString text(QLatin1Char{digit});
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(target, &release);
        }
    };
    m_ticks->setAfterTick([&](std::int64_t entered) {
        const int task = form.session().CurrentTask;
        checkShownScreen();
        if (form.session().CyclePhase == 1) {
            exposureAt[task] = entered;
            checkLater(NumbersCheckAfter, ScreenKind::Numbers);
        }
        if (form.session().CyclePhase != 2)
            return;
        answerAt[task] = entered;
        checkLater(AnswerRowCheckAfter, ScreenKind::AnswerRow);
        QTimer::singleShot(TypeAfter, &form, type);
        checkLater(TypedCheckAfter, ScreenKind::Typed);
        QTimer::singleShot(AnswerAfter, &form, [&] {
            const std::int64_t pressed = monotonicNs();
            form.bbFinishClick();
            finished = form.session().ScreenState == ssFinished;
            if (!finished) {
                captionAt[form.session().CurrentTask] = pressed;
                checkShownScreen();
                checkLater(CaptionCheckAfter, ScreenKind::Caption);
            }
        });
    });
    captionAt[1] = monotonicNs();
    form.bbTestClick();
    checkLater(CaptionCheckAfter, ScreenKind::Caption);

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
