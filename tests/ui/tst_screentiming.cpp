// SPDX-License-Identifier: GPL-3.0-or-later
// The window's timed screens go through its presenter: each is shown first, and the period it
// starts counts from when the presenter says it reached the display.
#include "BackingStorePresenter.h"
#include "FormHarness.h"
#include "StimulusSets.h"

#include <QLabel>
#include <QPainter>
#include <QTest>
#include <cmath>
#include <map>

using namespace vzp;
using namespace vzp::test;

namespace {

// Shows whatever was prepared for the phase asked for; each onset a microsecond apart.
class FakePresenter final : public Presenter {
public:
    FakePresenter(const FakeTimer& timer, const FakeClock& clock)
        : m_timer(timer)
        , m_clock(clock) {}

    void prepare(const Screen& screen) override {
        prepared = screen.phase;
        ++prepares;
        regions[screen.phase] = screen.region;
        if (onPrepare)
            onPrepare(screen);
        preparedCaptions.clear();
        for (const ShownWidget& shown : screen.shown)
            preparedCaptions << shown.caption;
    }
    bool show(int phase, std::int64_t atFrame) override {
        static_cast<void>(atFrame);
        const bool ready = prepared == phase;
        prepared = -1;
        if (!ready || refuse)
            return false;
        // On the session's clock, as in the program: the copy starts a microsecond after the
        // clock's reading and, where it takes time, is done that much later.
        const std::int64_t sent = m_clock.nowUs() + 1;
        onset = Onset{sent + copyTakesUs, false, -1, 0, phase, copyTakesUs > 0 ? sent : 0};
        shown.push_back({phase, m_timer.starts(), m_timer.enabled()});
        if (m_onPresented)
            m_onPresented(*onset);
        return true;
    }
    void discard() override { prepared = -1; }
    std::optional<Onset> lastOnset() const override { return onset; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    void warmUp(const std::vector<QWidget*>&) override {}
    std::int64_t nowUs() const override { return m_clock.nowUs(); }
    bool preparesOffWindow() const override { return offWindow; }

    struct Shown {
        int phase;
        int timerStarts; // how many periods the timer had started as it went up
        bool timerRunning;
    };
    std::vector<Shown> shown;
    std::optional<Onset> onset;
    std::int64_t copyTakesUs = 0; // until the server has carried the copy out
    int prepared = -1;
    std::map<int, QRegion> regions; // the last one prepared for each phase
    QStringList preparedCaptions;
    bool refuse = false;
    bool offWindow = false;
    int prepares = 0;
    std::function<void(const Screen&)> onPrepare;

private:
    const FakeTimer& m_timer;
    const FakeClock& m_clock;
    std::function<void(const Onset&)> m_onPresented;
};

// Counts frames like a display server: a screen goes up at a frame still to come, and its onset
// is known only when the test delivers the server's report.
class FramePresenter final : public Presenter {
public:
    explicit FramePresenter(const FakeClock& clock, double hz)
        : m_clock(clock)
        , m_hz(hz) {}

    void prepare(const Screen& screen) override {
        prepared = screen.phase;
        ++prepares;
    }
    bool show(int phase, std::int64_t atFrame) override {
        const bool ready = prepared == phase;
        prepared = -1;
        if (ready)
            shown.push_back({phase, atFrame});
        return ready;
    }
    void discard() override { prepared = -1; }
    std::optional<Onset> lastOnset() const override { return std::nullopt; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    bool countsFrames() const override { return true; }
    double refreshHz() const override { return m_hz; }
    void warmUp(const std::vector<QWidget*>&) override {}
    std::int64_t nowUs() const override { return m_clock.nowMs() * 1000; }

    // The server reports the last screen shown: up at that frame, 300 µs ago.
    Onset report(std::int64_t frame) {
        const Onset onset{nowUs() - 300, true, frame, m_hz, shown.back().phase};
        m_onPresented(onset);
        return onset;
    }

    struct Shown {
        int phase;
        std::int64_t atFrame;
    };
    std::vector<Shown> shown;
    int prepared = -1;
    int prepares = 0;

private:
    const FakeClock& m_clock;
    double m_hz;
    std::function<void(const Onset&)> m_onPresented;
};

struct FrameSession {
    explicit FrameSession(double hz = 60) {
        auto owned = std::make_unique<FramePresenter>(h.clock, hz);
        presenter = owned.get();
        h.form->usePresenter(std::move(owned));
        h.startSession();
    }
    QWidget* testPanel() const { return h.child("paTest"); }
    // F1: the practice screen's rest goes up at the next refresh, and once the server reports
    // it, at `captionFrame - 1`, the caption is queued for the refresh after it.
    void startTest(std::int64_t captionFrame) {
        h.key(Qt::Key_F1);
        QCOMPARE(presenter->shown.back().phase, 3);
        QCOMPARE(presenter->shown.back().atFrame, std::int64_t{-1});
        presenter->report(captionFrame - 1);
        QCOMPARE(presenter->shown.back().phase, 0);
        QCOMPARE(presenter->shown.back().atFrame, captionFrame);
    }
    // Lets the timer run out: the step's widgets follow their screen.
    void tick() {
        h.timer.aboutToTick();
        h.clock.advance(h.timer.interval());
        h.timer.fire();
    }
    FormHarness h;
    FramePresenter* presenter = nullptr;
};

// Counts the paint events a widget gets: what the window draws of it.
struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

std::int64_t halfFrameUs(double hz) {
    return std::llround(500'000.0 / hz);
}

} // namespace

class ScreenTimingTest : public QObject {
    Q_OBJECT

private slots:
    void keyStartedCaptionIsUpBeforeItsSecondStarts();
    void tickShowsTheScreenRenderedAheadAndCountsFromIt();
    void enterStartedCaptionCountsFromItsScreen();
    void noScreenShownNoRecount();
    void copiedScreensAreRecordedByTheClock();
    void copyCountsFromWhenSentAndIsRecordedWhenDone();
    void everyTimedScreenCoversTheSameArea();
    void captionMadeAheadWhereScreensStayOffTheWindow_data();
    void captionMadeAheadWhereScreensStayOffTheWindow();
    void framesFollowTheRefreshRate_data();
    void framesFollowTheRefreshRate();
    void lateWakeStillLandsOnItsFrame();
    void unknownRateShowsEachScreenAtItsTick();
    void repaintWaitsForTheReportedScreen();
    void restReportedTooLateLeavesTheCaptionToTheWidgets();
    void answerTimeCountsFromTheAnswerScreen();
};

namespace {

struct Session {
    Session() {
        auto owned = std::make_unique<FakePresenter>(h.timer, h.clock);
        presenter = owned.get();
        h.form->usePresenter(std::move(owned));
        h.startSession();
    }
    // The step's screen rendered ahead, then its tick.
    void tick() {
        h.timer.aboutToTick();
        h.elapse();
    }
    FormHarness h;
    FakePresenter* presenter = nullptr;
};

} // namespace

void ScreenTimingTest::keyStartedCaptionIsUpBeforeItsSecondStarts() {
    Session s;
    const int startsBefore = s.h.timer.starts();
    s.h.key(Qt::Key_F1);
    QCOMPARE(s.h.form->session().ScreenState, ssShowing);
    // The practice screen's rest, then the caption; the caption's period not yet started.
    QCOMPARE(s.presenter->shown.size(), std::size_t{2});
    QCOMPARE(s.presenter->shown.back().phase, 0);
    QCOMPARE(s.presenter->shown.back().timerStarts, startsBefore);
    QVERIFY(!s.presenter->shown.back().timerRunning);
    QVERIFY(s.h.timer.enabled());
    QCOMPARE(s.h.timer.interval(), TaskPause);
    QCOMPARE(s.h.timer.countedFrom(), std::vector<std::int64_t>{s.presenter->onset->monotonicUs});
}

void ScreenTimingTest::tickShowsTheScreenRenderedAheadAndCountsFromIt() {
    Session s;
    s.h.key(Qt::Key_F1);
    // Ahead of the caption's end the numbers of task 1 are rendered, with their captions.
    s.h.timer.aboutToTick();
    QCOMPARE(s.presenter->prepared, 1);
    QCOMPARE(s.presenter->preparedCaptions.size(), PositionCount);
    QCOMPARE(s.presenter->preparedCaptions.front(), QString::number(stimulus(1, 1)));
    s.h.elapse();
    QCOMPARE(s.presenter->shown.back().phase, 1);
    QVERIFY(s.presenter->shown.back().timerRunning); // up at the tick, before the step's work
    QCOMPARE(s.h.timer.interval(), ExposureTime * 1000);
    QCOMPARE(s.h.timer.countedFrom().back(), s.presenter->onset->monotonicUs);

    s.h.timer.aboutToTick();
    QCOMPARE(s.presenter->prepared, 2);
    s.h.elapse();
    QCOMPARE(s.presenter->shown.back().phase, 2);
    QCOMPARE(s.h.form->session().ScreenState, ssAnswer);
    QCOMPARE(s.h.timer.countedFrom().back(), s.presenter->onset->monotonicUs);
    QCOMPARE(s.h.timer.countedFrom().size(), std::size_t{3});
}

void ScreenTimingTest::enterStartedCaptionCountsFromItsScreen() {
    Session s;
    s.h.key(Qt::Key_F1);
    s.tick();
    s.tick();
    QCOMPARE(s.h.form->session().ScreenState, ssAnswer);
    const std::size_t shownBefore = s.presenter->shown.size();
    s.h.key(Qt::Key_Return); // ends the answer period early
    QCOMPARE(s.h.form->session().CurrentTask, 2);
    QCOMPARE(s.presenter->shown.size(), shownBefore + 1);
    QCOMPARE(s.presenter->shown.back().phase, 0);
    QVERIFY(!s.presenter->shown.back().timerRunning); // up first, then its second starts
    QCOMPARE(s.h.timer.interval(), TaskPause);
    QCOMPARE(s.h.timer.countedFrom().back(), s.presenter->onset->monotonicUs);
}

void ScreenTimingTest::noScreenShownNoRecount() {
    Session s;
    s.presenter->refuse = true; // a presenter that could not put it up
    s.h.key(Qt::Key_F1);
    s.tick();
    QCOMPARE(s.h.form->session().ScreenState, ssShowing);
    QVERIFY(s.h.timer.enabled());
    QVERIFY(s.h.timer.countedFrom().empty()); // the periods count from their ticks
}

void ScreenTimingTest::copiedScreensAreRecordedByTheClock() {
    Session s;
    s.h.key(Qt::Key_F1);
    const std::int64_t captionUs = s.presenter->onset->monotonicUs;
    s.tick();
    const std::int64_t exposureUs = s.presenter->onset->monotonicUs;
    const PhaseMarks& marks = s.h.form->session().Phases[0];
    QCOMPARE(marks.captionOnsetUs, captionUs);
    QCOMPARE(marks.exposureOnsetUs, exposureUs);
    QCOMPARE(marks.onsetSource, OnsetSource::CopyClock);
    QCOMPARE(marks.captionFrames(), std::int64_t{-1}); // no frames without a display counting them
    QCOMPARE(marks.refreshHz, 0.0);
}

void ScreenTimingTest::copyCountsFromWhenSentAndIsRecordedWhenDone() {
    Session s;
    s.presenter->copyTakesUs = 400;
    s.h.key(Qt::Key_F1);
    const Onset caption = *s.presenter->onset;
    QCOMPARE(caption.monotonicUs - caption.sentUs, std::int64_t{400});
    // The next copy takes as long to reach the display: the period counts from the sending.
    QCOMPARE(s.h.timer.countedFrom().back(), caption.sentUs);
    s.tick();
    const Onset exposure = *s.presenter->onset;
    QCOMPARE(s.h.timer.countedFrom().back(), exposure.sentUs);
    const PhaseMarks& marks = s.h.form->session().Phases[0];
    QCOMPARE(marks.captionOnsetUs, caption.monotonicUs);
    QCOMPARE(marks.exposureOnsetUs, exposure.monotonicUs);
}

void ScreenTimingTest::everyTimedScreenCoversTheSameArea() {
    Session s;
    // Each timed screen of the whole test as it would look over everything its widgets cover.
    QRegion widgets;
    std::vector<QImage> screens;
    auto render = [&s](const Screen& screen) {
        QImage image(s.h.form->size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        paintScreen(painter, screen);
        return image;
    };
    s.presenter->onPrepare = [&](const Screen& screen) {
        if (screen.phase > 2)
            return;
        if (widgets.isEmpty()) {
            auto add = [&](const QWidget* w) {
                widgets += QRect(w->mapTo(s.h.form.get(), QPoint(0, 0)), w->size());
            };
            add(s.h.child("stNumTask"));
            add(s.h.child("bbFinish"));
            add(s.h.child("imLeftRight"));
            for (int p = 1; p <= PositionCount; ++p) {
                add(s.h.form->numberPanel(p));
                add(s.h.form->answerField(p));
            }
        }
        Screen whole = screen;
        whole.region = widgets;
        screens.push_back(render(whole));
    };
    s.h.key(Qt::Key_F1);
    for (int task = 1; task <= TaskCount; ++task) {
        s.tick();
        s.tick();
        s.h.key(Qt::Key_Return);
    }
    QCOMPARE(s.h.form->session().ScreenState, ssFinished);
    QCOMPARE(screens.size(), std::size_t{3 * TaskCount});

    std::map<int, QRegion>& regions = s.presenter->regions;
    QCOMPARE(regions.size(), std::size_t{4}); // the three phases and the practice screen's rest
    const QRegion timed = regions[0];
    QCOMPARE(regions[1], timed);
    QCOMPARE(regions[2], timed);
    // Every pixel any of them changes is in it: the rest stays as it was.
    const QImage empty = render({0, widgets, s.h.child("paTest"), {}});
    for (std::size_t i = 0; i < screens.size(); ++i) {
        int changed = 0;
        for (const QRect& r : widgets)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (screens[i].pixel(x, y) == empty.pixel(x, y))
                        continue;
                    ++changed;
                    if (!timed.contains(QPoint(x, y)))
                        QFAIL(qPrintable(QStringLiteral("screen %1 changes (%2, %3), outside the "
                                                        "timed area")
                                             .arg(i)
                                             .arg(x)
                                             .arg(y)));
                }
        QVERIFY2(changed > 0, qPrintable(QStringLiteral("screen %1 changes nothing").arg(i)));
    }
    // And it is well short of everything the widgets cover: at most two thirds.
    auto area = [](const QRegion& region) {
        qint64 pixels = 0;
        for (const QRect& r : region)
            pixels += qint64{r.width()} * r.height();
        return pixels;
    };
    QVERIFY2(area(timed) * 3 < area(widgets) * 2,
             qPrintable(QStringLiteral("%1 of %2 pixels").arg(area(timed)).arg(area(widgets))));
    // The practice screen's rest is all of the test screen but that.
    QWidget* test = s.h.child("paTest");
    const QRegion whole(QRect(test->mapTo(s.h.form.get(), QPoint(0, 0)), test->size()));
    QVERIFY(!regions[3].intersects(timed));
    QCOMPARE(regions[3] + timed, whole);
}

void ScreenTimingTest::captionMadeAheadWhereScreensStayOffTheWindow_data() {
    QTest::addColumn<bool>("offWindow");
    QTest::newRow("pixmaps on the server") << true;
    QTest::newRow("the window's own backing store") << false;
}

void ScreenTimingTest::captionMadeAheadWhereScreensStayOffTheWindow() {
    QFETCH(bool, offWindow);
    Session s;
    s.presenter->offWindow = offWindow;
    s.h.key(Qt::Key_F1);
    s.tick();
    s.tick(); // the answer row
    QCOMPARE(s.h.form->session().ScreenState, ssAnswer);
    // Made ahead only where nothing the window repaints meanwhile can put it up early.
    QCOMPARE(s.presenter->prepared, offWindow ? 0 : -1);
    if (offWindow)
        QCOMPARE(s.presenter->preparedCaptions, QStringList{QStringLiteral("Задание 2")});
    const int made = s.presenter->prepares;
    s.h.key(Qt::Key_Return);
    QCOMPARE(s.presenter->shown.back().phase, 0);
    QCOMPARE(s.presenter->preparedCaptions, QStringList{QStringLiteral("Задание 2")});
    // Enter only showed it; otherwise it was made on the spot.
    QCOMPARE(s.presenter->prepares - made, offWindow ? 0 : 1);
    QCOMPARE(s.h.timer.countedFrom().back(), s.presenter->onset->monotonicUs);
}

void ScreenTimingTest::framesFollowTheRefreshRate_data() {
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("captionFrames");
    QTest::addColumn<int>("exposureFrames");
    QTest::newRow("60 Hz") << 60.0 << 60 << 120;
    QTest::newRow("59.94 Hz") << 59.94 << 60 << 120;
    QTest::newRow("75 Hz") << 75.0 << 75 << 150;
    QTest::newRow("144 Hz") << 144.0 << 144 << 288;
    QTest::newRow("85.5 Hz: nearest") << 85.5 << 86 << 171;
}

void ScreenTimingTest::framesFollowTheRefreshRate() {
    QFETCH(double, hz);
    QFETCH(int, captionFrames);
    QFETCH(int, exposureFrames);
    FrameSession s(hz);
    s.startTest(1000);
    QVERIFY(s.h.timer.countedFrom().empty()); // not before the server reports the caption

    // The caption's report queues the numbers for their frame at once and counts the caption
    // to half a refresh before it.
    const Onset caption = s.presenter->report(1000);
    QCOMPARE(s.presenter->shown.back().phase, 1);
    QCOMPARE(s.presenter->shown.back().atFrame, 1000 + captionFrames);
    QCOMPARE(s.h.timer.countedFrom().back(), caption.monotonicUs - halfFrameUs(hz));

    const int preparesBefore = s.presenter->prepares;
    const std::size_t shownBefore = s.presenter->shown.size();
    s.tick();
    QCOMPARE(s.presenter->prepares, preparesBefore); // not rendered nor shown a second time
    QCOMPARE(s.presenter->shown.size(), shownBefore);
    QCOMPARE(s.h.form->numberPanel(1)->isVisible(), true);

    const Onset exposure = s.presenter->report(1000 + captionFrames);
    QCOMPARE(s.presenter->shown.back().phase, 2);
    QCOMPARE(s.presenter->shown.back().atFrame, 1000 + captionFrames + exposureFrames);
    QCOMPARE(s.h.timer.countedFrom().back(), exposure.monotonicUs - halfFrameUs(hz));
    s.tick();
    QCOMPARE(s.h.form->session().ScreenState, ssAnswer);
    const Onset answer = s.presenter->report(1000 + captionFrames + exposureFrames);
    // The answer period is not followed by a queued screen: it counts from its onset exactly.
    QCOMPARE(s.h.timer.countedFrom().back(), answer.monotonicUs);
    QCOMPARE(s.presenter->shown.back().phase, 2);

    const PhaseMarks& marks = s.h.form->session().Phases[0];
    QCOMPARE(marks.captionOnsetUs, caption.monotonicUs);
    QCOMPARE(marks.exposureOnsetUs, exposure.monotonicUs);
    QCOMPARE(marks.answerOnsetUs, answer.monotonicUs);
    QCOMPARE(marks.captionFrames(), std::int64_t{captionFrames});
    QCOMPARE(marks.exposureFrames(), std::int64_t{exposureFrames});
    QCOMPARE(marks.onsetSource, OnsetSource::DisplayServer);
    QCOMPARE(marks.refreshHz, hz);
}

void ScreenTimingTest::lateWakeStillLandsOnItsFrame() {
    FrameSession s;
    s.startTest(500);
    s.presenter->report(500);
    // The program wakes late: the server has shown the numbers before their tick has run.
    s.h.clock.advance(1030);
    const Onset exposure = s.presenter->report(560);
    QCOMPARE(s.presenter->shown.back().phase, 2);
    QCOMPARE(s.presenter->shown.back().atFrame, std::int64_t{680}); // from the frame, not the wake
    const std::size_t shownBefore = s.presenter->shown.size();
    s.h.timer.aboutToTick();
    s.h.timer.fire();
    QCOMPARE(s.presenter->shown.size(), shownBefore);
    QVERIFY(s.testPanel()->updatesEnabled()); // already on screen: nothing to wait for
    QCOMPARE(s.h.timer.interval(), ExposureTime * 1000);
    QCOMPARE(s.h.timer.countedFrom().back(), exposure.monotonicUs - halfFrameUs(60));
    QCOMPARE(s.h.form->session().Phases[0].exposureStartMs, msOfUs(exposure.monotonicUs));
}

void ScreenTimingTest::unknownRateShowsEachScreenAtItsTick() {
    FrameSession s(0); // the server has not yet given a rate, nor has one been measured
    s.startTest(40);
    const Onset caption = s.presenter->report(40);
    QCOMPARE(s.presenter->shown.size(), std::size_t{2}); // the rest and the caption, no more
    QCOMPARE(s.h.timer.countedFrom().back(), caption.monotonicUs);
    s.tick();
    QCOMPARE(s.presenter->shown.back().phase, 1);
    QCOMPARE(s.presenter->shown.back().atFrame, std::int64_t{-1}); // at the next refresh
    const Onset exposure = s.presenter->report(101);
    QCOMPARE(s.h.timer.countedFrom().back(), exposure.monotonicUs);
    const PhaseMarks& marks = s.h.form->session().Phases[0];
    QCOMPARE(marks.captionFrames(), std::int64_t{61});
    QCOMPARE(marks.refreshHz, 0.0);
}

void ScreenTimingTest::repaintWaitsForTheReportedScreen() {
    FrameSession s;
    PaintCounter caption(s.h.child("stNumTask"));
    PaintCounter numbers(s.h.form->numberPanel(1));
    PaintCounter field(s.h.form->answerField(1));
    s.startTest(10);
    field.paints = 0; // its look with the keyboard, for the answer row made ahead, taken at F1
    // Nothing in the window is painted before the server has put the caption up.
    QCoreApplication::processEvents();
    QCOMPARE(caption.paints, 0);
    s.presenter->report(10);
    QTRY_VERIFY(caption.paints > 0);
    // The numbers' widgets are in place at the tick; they are painted once they are up.
    s.tick();
    QCoreApplication::processEvents();
    QCOMPARE(numbers.paints, 0);
    s.presenter->report(70);
    QTRY_VERIFY(numbers.paints > 0);
    // A report that never comes does not freeze the window.
    s.tick();
    QCoreApplication::processEvents();
    QCOMPARE(field.paints, 0);
    QTRY_VERIFY_WITH_TIMEOUT(field.paints > 0, 2000);
    // Released, the window goes on painting what changes, as typed digits do.
    const int before = field.paints;
    s.h.form->answerField(1)->update();
    QTRY_VERIFY(field.paints > before);
}

void ScreenTimingTest::restReportedTooLateLeavesTheCaptionToTheWidgets() {
    FrameSession s;
    s.h.key(Qt::Key_F1);
    QCOMPARE(s.presenter->shown.back().phase, 3);
    // The caption's second is nearly over before the server says the rest is up: the numbers
    // are made for their tick, and the late report does not replace them with the caption.
    s.h.timer.aboutToTick();
    QCOMPARE(s.presenter->prepared, 1);
    s.presenter->report(5);
    QCOMPARE(s.presenter->shown.back().phase, 3);
    QCOMPARE(s.presenter->prepared, 1);
    s.h.clock.advance(s.h.timer.interval());
    s.h.timer.fire();
    QCOMPARE(s.presenter->shown.back().phase, 1);
}

void ScreenTimingTest::answerTimeCountsFromTheAnswerScreen() {
    FrameSession s;
    s.startTest(10);
    s.presenter->report(10);
    s.tick();
    s.presenter->report(70);
    s.tick(); // the answer row's tick, 8 ms before its frame
    s.h.clock.advance(8);
    const Onset answer = s.presenter->report(190);
    const std::int64_t answerMs = msOfUs(answer.monotonicUs);
    QCOMPARE(s.h.form->session().PhaseStartMs, answerMs);
    QCOMPARE(s.h.form->session().Phases[0].answerStartMs, answerMs);
    s.h.clock.advance(1234);
    s.h.key(Qt::Key_Return);
    // From the onset 300 µs before the reading to the Enter: 1234.3 ms, rounded once.
    QCOMPARE(s.h.form->session().AnswerTimes[1],
             static_cast<double>(roundedMs(s.h.clock.nowUs() - answer.monotonicUs)) / 1000.0);
    QCOMPARE(s.h.form->session().AnswerTimes[1], 1.234);
    // The next caption goes up at the next refresh, and the numbers follow it as before.
    QCOMPARE(s.presenter->shown.back().phase, 0);
    QCOMPARE(s.presenter->shown.back().atFrame, std::int64_t{-1});
    s.presenter->report(300);
    QCOMPARE(s.presenter->shown.back().phase, 1);
    QCOMPARE(s.presenter->shown.back().atFrame, std::int64_t{360});
    QCOMPARE(s.h.form->session().Phases[1].captionFrame, std::int64_t{300});
}

QTEST_MAIN(ScreenTimingTest)
#include "tst_screentiming.moc"
