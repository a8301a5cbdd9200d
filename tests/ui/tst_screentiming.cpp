// SPDX-License-Identifier: GPL-3.0-or-later
// The window's timed screens go through its presenter: each is shown first, and the period it
// starts counts from when the presenter says it reached the display.
#include "FormHarness.h"
#include "StimulusSets.h"

#include <QLabel>
#include <QTest>

using namespace vzp;
using namespace vzp::test;

namespace {

// Shows whatever was prepared for the phase asked for; each onset a microsecond apart.
class FakePresenter final : public Presenter {
public:
    explicit FakePresenter(const FakeTimer& timer)
        : m_timer(timer) {}

    void prepare(const Screen& screen) override {
        prepared = screen.phase;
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
        onset = Onset{++clockUs, false, -1, 0};
        shown.push_back({phase, m_timer.starts(), m_timer.enabled()});
        return true;
    }
    void discard() override { prepared = -1; }
    std::optional<Onset> lastOnset() const override { return onset; }
    void setOnPresented(std::function<void(const Onset&)>) override {}
    void warmUp(const std::vector<QWidget*>&) override {}

    struct Shown {
        int phase;
        int timerStarts; // how many periods the timer had started as it went up
        bool timerRunning;
    };
    std::vector<Shown> shown;
    std::optional<Onset> onset;
    std::int64_t clockUs = 9'000'000;
    int prepared = -1;
    QStringList preparedCaptions;
    bool refuse = false;

private:
    const FakeTimer& m_timer;
};

} // namespace

class ScreenTimingTest : public QObject {
    Q_OBJECT

private slots:
    void keyStartedCaptionIsUpBeforeItsSecondStarts();
    void tickShowsTheScreenRenderedAheadAndCountsFromIt();
    void enterStartedCaptionCountsFromItsScreen();
    void noScreenShownNoRecount();
};

namespace {

struct Session {
    Session() {
        auto owned = std::make_unique<FakePresenter>(h.timer);
        presenter = owned.get();
        h.form->usePresenter(std::move(owned));
        h.startSession();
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
    s.h.timer.aboutToTick();
    s.h.elapse();
    s.h.timer.aboutToTick();
    s.h.elapse();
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
    s.h.timer.aboutToTick();
    s.h.elapse();
    QCOMPARE(s.h.form->session().ScreenState, ssShowing);
    QVERIFY(s.h.timer.enabled());
    QVERIFY(s.h.timer.countedFrom().empty()); // the periods count from their ticks
}

QTEST_MAIN(ScreenTimingTest)
#include "tst_screentiming.moc"
