// SPDX-License-Identifier: GPL-3.0-or-later
// The timed screens on their own, with a scripted presenter: what each phase's screen shows,
// the onsets and period starts they report, the order screens are queued in where the display
// counts frames, and the window's repaint held until a screen is up and released whatever
// happens to it.
#include "FakeClock.h"
#include "FakeTimer.h"
#include "FormLayout.h"
#include "NumericEdit.h"
#include "StimulusSets.h"
#include "TimedScreens.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <memory>

using namespace vzp;
using namespace vzp::test;

namespace {

// Shows what was prepared for the phase asked for. As a copy it reports the onset from inside
// show(); counting frames, only when the test delivers the display's report. Every call goes
// into the log, in order.
class ScriptedPresenter final : public Presenter {
public:
    explicit ScriptedPresenter(const FakeClock& clock)
        : m_clock(clock) {}

    void prepare(const Screen& screen) override {
        log << QStringLiteral("prepare %1").arg(screen.phase);
        prepared = screen.phase;
        screens.push_back(screen);
    }
    bool show(int phase, std::int64_t atFrame) override {
        log << QStringLiteral("show %1@%2").arg(phase).arg(atFrame);
        const bool ready = prepared == phase && !refuse;
        prepared = -1;
        if (!ready)
            return false;
        shownPhase = phase;
        if (!framed) {
            const std::int64_t sent = m_clock.nowUs() + 1;
            deliver({sent + copyTakesUs, false, -1, 0, phase, copyTakesUs > 0 ? sent : 0});
        }
        return true;
    }
    void discard() override {
        log << QStringLiteral("discard");
        prepared = -1;
    }
    std::optional<Onset> lastOnset() const override { return onset; }
    void setOnPresented(std::function<void(const Onset&)> handler) override {
        m_onPresented = std::move(handler);
    }
    bool countsFrames() const override { return framed; }
    double refreshHz() const override { return framed ? hz : 0; }
    const char* kind() const override { return "scripted"; }
    std::int64_t nowUs() const override { return m_clock.nowUs(); }
    void warmUp(const std::vector<QWidget*>& widgets) override { warmed = widgets.size(); }

    // The display reports the last screen shown: up at that frame, 300 µs ago.
    Onset report(std::int64_t frame) {
        const Onset up{m_clock.nowUs() - 300, true, frame, hz, shownPhase};
        deliver(up);
        return up;
    }
    const Screen& lastPrepared() const { return screens.back(); }

    QStringList log;
    std::vector<Screen> screens;
    std::optional<Onset> onset;
    int prepared = -1;
    int shownPhase = -1;
    bool framed = false;
    bool refuse = false;
    double hz = 60;
    std::int64_t copyTakesUs = 0;
    std::size_t warmed = 0;

private:
    void deliver(const Onset& up) {
        onset = up;
        if (m_onPresented)
            m_onPresented(up);
    }

    const FakeClock& m_clock;
    std::function<void(const Onset&)> m_onPresented;
};

// Counts the update requests that reach the window past the application's filters: what the
// window would repaint.
struct UpdateCounter : QObject {
    explicit UpdateCounter(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest)
            ++requests;
        return false;
    }
    int requests = 0;
};

// The test panel in front with the test's grid, on a window of the design's size, and the timed
// screens on a scripted presenter, with what they report kept in order.
struct Rig {
    explicit Rig(bool framed = false) {
        window.resize(DesignSize);
        ui.setupUi(&window);
        ui.fitTo(window.size());
        ui.newPracticeGrid(0, u'.');
        ui.moveGridToTest(1);
        ui.paTest->raise();
        window.show();
        window.activateWindow();
        static_cast<void>(QTest::qWaitForWindowActive(&window));
        timed = std::make_unique<TimedScreens>(TimedScreensSeams{
            window, ui, timer, clock, [this] { return state; }, [this] { return inFront; },
            [this](Phase phase, int task, const Onset& onset) {
                onsets.push_back({phase, task, onset.monotonicUs});
            },
            [this](Phase phase, int task, std::int64_t ms) {
                starts.push_back({phase, task, ms});
            }});
        auto owned = std::make_unique<ScriptedPresenter>(clock);
        presenter = owned.get();
        presenter->framed = framed;
        timed->usePresenter(std::move(owned));
    }
    // As F1 does: the rest, then the first caption, its period started.
    void startTest() {
        timed->showPracticeRest();
        state = ssShowing;
        timed->showFirstCaption(1);
        timed->phaseStarted(Phase::Caption, 1);
    }
    // Sends the window an update request, as the window system does when something changed.
    void requestUpdate() {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
    }

    struct Reported {
        Phase phase;
        int task;
        std::int64_t us; // onset (µs) or period start (ms)
        bool operator==(const Reported&) const = default;
    };

    QWidget window;
    FormLayout ui;
    FakeTimer timer;
    FakeClock clock;
    std::int32_t state = ssPractice;
    bool inFront = true;
    std::vector<Reported> onsets;
    std::vector<Reported> starts;
    std::unique_ptr<TimedScreens> timed;
    ScriptedPresenter* presenter = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Phase)

class TimedScreensTest : public QObject {
    Q_OBJECT

private slots:
    void eachPhaseShowsItsWidgets_data();
    void eachPhaseShowsItsWidgets();
    void copiedScreenReportsItsOnsetAndItsPeriodCountsFromIt_data();
    void copiedScreenReportsItsOnsetAndItsPeriodCountsFromIt();
    void screenNotShownCountsFromTheClock();
    void nothingIsMadeForATestPanelBehind();
    void framedScreensAreQueuedInOrder();
    void queuedScreenIsNotMadeOrShownAgain();
    void noQueueOnceTheTestIsOver_data();
    void noQueueOnceTheTestIsOver();
    void repaintWaitsForTheScreenAndIsReleased_data();
    void repaintWaitsForTheScreenAndIsReleased();
    void copiesHoldNoRepaint();
    void closingCoversALateScreen();
    void photodiodeInItsCornerLitWithEachScreen_data();
    void photodiodeInItsCornerLitWithEachScreen();
    void displayFactsNameThePresenterAndTheRate_data();
    void displayFactsNameThePresenterAndTheRate();
};

void TimedScreensTest::eachPhaseShowsItsWidgets_data() {
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<int>("shown");
    QStringList numbers;
    for (int p = 1; p <= PositionCount; ++p)
        numbers << QString::number(stimulus(3, p));
    QTest::newRow("caption: the task's name") << Phase::Caption << QStringList{"Задание 3"} << 1;
    QTest::newRow("numbers: the task's nine") << Phase::Exposure << numbers << PositionCount;
    // Nine fields, the button and the picture, none with a caption of its own.
    QTest::newRow("answer row: empty fields")
        << Phase::Answer << QStringList(PositionCount + 2, QString()) << PositionCount + 2;
}

void TimedScreensTest::eachPhaseShowsItsWidgets() {
    QFETCH(Phase, phase);
    QFETCH(QStringList, captions);
    QFETCH(int, shown);
    Rig rig;
    rig.startTest();
    rig.timed->prepare(phase, 3);
    const Screen& screen = rig.presenter->lastPrepared();
    QCOMPARE(screen.phase, int(phase));
    QCOMPARE(screen.surface, rig.ui.paTest);
    QCOMPARE(screen.region, rig.timed->timedRegion()); // every timed screen covers the same area
    QVERIFY(!screen.region.isEmpty());
    QCOMPARE(int(screen.shown.size()), shown);
    QStringList got;
    for (const ShownWidget& widget : screen.shown)
        got << widget.caption;
    QCOMPARE(got, captions);
    if (phase == Phase::Answer) {
        // The first field as it looks with the keyboard, the others as they draw.
        QCOMPARE(screen.shown.front().widget, rig.ui.AnswerFields[1]);
        QVERIFY(!screen.shown.front().look.isNull());
        QVERIFY(screen.shown[1].look.isNull());
    }
}

void TimedScreensTest::copiedScreenReportsItsOnsetAndItsPeriodCountsFromIt_data() {
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<qint64>("copyTakesUs");
    QTest::newRow("caption") << Phase::Caption << qint64{0};
    QTest::newRow("numbers") << Phase::Exposure << qint64{0};
    QTest::newRow("answer row") << Phase::Answer << qint64{0};
    // The next copy takes as long to reach the display: the period counts from the sending.
    QTest::newRow("numbers, a slow copy") << Phase::Exposure << qint64{400};
}

void TimedScreensTest::copiedScreenReportsItsOnsetAndItsPeriodCountsFromIt() {
    QFETCH(Phase, phase);
    QFETCH(qint64, copyTakesUs);
    Rig rig;
    rig.startTest();
    rig.presenter->copyTakesUs = copyTakesUs;
    rig.onsets.clear();
    rig.starts.clear();
    rig.clock.advance(1000);
    rig.timed->prepare(phase, 2);
    QVERIFY(rig.timed->showAt(phase, 2));
    const Onset onset = *rig.presenter->onset;
    QCOMPARE(rig.onsets, (std::vector<Rig::Reported>{{phase, 2, onset.monotonicUs}}));
    QVERIFY(rig.starts.empty()); // not before the widgets are in place
    rig.timed->phaseStarted(phase, 2);
    QCOMPARE(rig.starts, (std::vector<Rig::Reported>{{phase, 2, msOfUs(onset.monotonicUs)}}));
    QCOMPARE(rig.timer.countedFrom().back(), copyTakesUs > 0 ? onset.sentUs : onset.monotonicUs);
}

void TimedScreensTest::screenNotShownCountsFromTheClock() {
    Rig rig;
    rig.presenter->refuse = true; // a presenter that could not put it up
    rig.startTest();
    QCOMPARE(rig.starts, (std::vector<Rig::Reported>{{Phase::Caption, 1, rig.clock.nowMs()}}));
    rig.clock.advance(1000);
    rig.timed->prepare(Phase::Exposure, 1);
    QVERIFY(!rig.timed->showAt(Phase::Exposure, 1));
    rig.timed->phaseStarted(Phase::Exposure, 1);
    QVERIFY(rig.onsets.empty());
    QCOMPARE(rig.starts.back(), (Rig::Reported{Phase::Exposure, 1, rig.clock.nowMs()}));
    QVERIFY(rig.timer.countedFrom().empty()); // the periods count from their ticks
}

void TimedScreensTest::nothingIsMadeForATestPanelBehind() {
    Rig rig;
    rig.startTest();
    rig.inFront = false;
    rig.presenter->log.clear();
    rig.timed->prepare(Phase::Exposure, 1);
    QCOMPARE(rig.presenter->log, QStringList{"discard"});
    QVERIFY(!rig.timed->showAt(Phase::Exposure, 1));
}

void TimedScreensTest::framedScreensAreQueuedInOrder() {
    Rig rig(true);
    rig.startTest();
    // The rest goes up at the next refresh; the caption waits for its report.
    QCOMPARE(rig.presenter->log, (QStringList{"prepare 3", "show 3@-1", "prepare 0"}));
    rig.presenter->report(99);
    const Onset caption = rig.presenter->report(100);
    const Onset exposure = rig.presenter->report(160);
    QCOMPARE(rig.presenter->log,
             (QStringList{"prepare 3", "show 3@-1", "prepare 0", "show 0@100", "prepare 1",
                          "show 1@160", "prepare 2", "show 2@280"}));
    // The queued numbers are the first task's.
    QCOMPARE(rig.presenter->screens[2].shown.front().caption, QString::number(stimulus(1, 1)));
    QCOMPARE(rig.onsets, (std::vector<Rig::Reported>{{Phase::Caption, 1, caption.monotonicUs},
                                                     {Phase::Exposure, 1, exposure.monotonicUs}}));
    // The caption's period runs; with the numbers on their way, half a refresh before its onset.
    QCOMPARE(rig.timer.countedFrom(),
             std::vector<std::int64_t>{caption.monotonicUs - std::llround(500'000.0 / 60)});
}

void TimedScreensTest::queuedScreenIsNotMadeOrShownAgain() {
    Rig rig(true);
    rig.startTest();
    rig.presenter->report(9);
    rig.presenter->report(10); // the numbers queued for frame 70
    rig.presenter->log.clear();
    rig.timed->tickComing();
    rig.timed->prepare(Phase::Exposure, 1);
    QVERIFY(rig.timed->showAt(Phase::Exposure, 1));
    QVERIFY(rig.presenter->log.isEmpty());
    // Once it has gone up, the next tick's screen is made as usual.
    rig.presenter->report(70);
    rig.timed->prepare(Phase::Caption, 2);
    QCOMPARE(rig.presenter->log.back(), QStringLiteral("prepare 0"));
}

void TimedScreensTest::noQueueOnceTheTestIsOver_data() {
    QTest::addColumn<std::int32_t>("state");
    QTest::addColumn<bool>("queued");
    QTest::newRow("numbers up: queued") << std::int32_t{ssShowing} << true;
    QTest::newRow("answer period: queued") << std::int32_t{ssAnswer} << true;
    QTest::newRow("finished: not") << std::int32_t{ssFinished} << false;
    QTest::newRow("practice again: not") << std::int32_t{ssPractice} << false;
}

void TimedScreensTest::noQueueOnceTheTestIsOver() {
    QFETCH(std::int32_t, state);
    QFETCH(bool, queued);
    Rig rig(true);
    rig.startTest();
    rig.presenter->report(9);
    rig.state = state;
    const qsizetype before = rig.presenter->log.size();
    rig.presenter->report(10);
    QCOMPARE(rig.presenter->log.size() - before, queued ? 2 : 0);
    QCOMPARE(rig.onsets.size(), std::size_t{1}); // reported either way
}

void TimedScreensTest::repaintWaitsForTheScreenAndIsReleased_data() {
    QTest::addColumn<QString>("release");
    QTest::newRow("the display reports it") << "report";
    QTest::newRow("no report within the limit") << "none";
    QTest::newRow("the test ends") << "finish";
    QTest::newRow("the caption cannot follow the rest") << "refused";
}

void TimedScreensTest::repaintWaitsForTheScreenAndIsReleased() {
    QFETCH(QString, release);
    Rig rig(true);
    UpdateCounter updates(&rig.window);
    rig.startTest();
    QCoreApplication::processEvents();
    const int before = updates.requests;
    rig.requestUpdate();
    QCOMPARE(updates.requests, before); // held: marked, not painted
    if (release == u"report") {
        rig.presenter->report(9);
        QCOMPARE(updates.requests, before); // the rest is up, the caption not yet
        rig.presenter->report(10);
        QCOMPARE(updates.requests, before + 1); // what was held goes up in one flush
    } else if (release == u"none") {
        QTRY_VERIFY_WITH_TIMEOUT(updates.requests > before, 2000);
    } else if (release == u"finish") {
        rig.timed->finish();
        QCOMPARE(updates.requests, before + 1);
    } else {
        rig.presenter->refuse = true;
        rig.presenter->report(9); // the widgets put the caption up themselves
        QCOMPARE(updates.requests, before + 1);
    }
    // Released, the window goes on painting what changes.
    const int released = updates.requests;
    rig.requestUpdate();
    QCOMPARE(updates.requests, released + 1);
}

void TimedScreensTest::copiesHoldNoRepaint() {
    Rig rig;
    UpdateCounter updates(&rig.window);
    rig.startTest();
    rig.timed->prepare(Phase::Exposure, 1);
    QVERIFY(rig.timed->showAt(Phase::Exposure, 1));
    const int before = updates.requests;
    rig.requestUpdate();
    QCOMPARE(updates.requests, before + 1);
}

void TimedScreensTest::closingCoversALateScreen() {
    Rig rig(true);
    rig.startTest();
    rig.presenter->report(9);
    rig.presenter->report(10); // the numbers on their way to frame 70
    rig.timed->blankForClose();
    for (QWidget* child : rig.ui.paTest->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(!child->isVisible(), qPrintable(child->objectName()));
    rig.presenter->log.clear();
    rig.presenter->report(70); // they still reach the display: covered at once
    QCOMPARE(rig.presenter->log, (QStringList{"prepare 3", "show 3@-1"}));
    const Screen& cover = rig.presenter->lastPrepared();
    QCOMPARE(cover.region, rig.timed->timedRegion());
    QVERIFY(cover.shown.empty());                // the test panel's background alone
    QCOMPARE(rig.onsets.size(), std::size_t{1}); // and nothing more goes into the record
}

void TimedScreensTest::photodiodeInItsCornerLitWithEachScreen_data() {
    QTest::addColumn<Qt::Corner>("corner");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("top left") << Qt::TopLeftCorner << QPoint(0, 0);
    QTest::newRow("top right") << Qt::TopRightCorner << QPoint(DesignSize.width() - 64, 0);
    QTest::newRow("bottom left") << Qt::BottomLeftCorner << QPoint(0, DesignSize.height() - 64);
    QTest::newRow("bottom right") << Qt::BottomRightCorner
                                  << QPoint(DesignSize.width() - 64, DesignSize.height() - 64);
}

void TimedScreensTest::photodiodeInItsCornerLitWithEachScreen() {
    QFETCH(Qt::Corner, corner);
    QFETCH(QPoint, at);
    Rig rig;
    rig.timed->setPhotodiode(corner);
    rig.startTest();
    QWidget* square = rig.timed->photodiode();
    QVERIFY(square);
    QCOMPARE(square->geometry(), QRect(at, QSize(64, 64)));
    QVERIFY((QRegion(square->geometry()) - rig.timed->timedRegion()).isEmpty());
    auto colour = [square] { return square->palette().color(QPalette::Window); };
    // Up with the caption, white, and black again a few refreshes after its onset.
    QCOMPARE(colour(), QColor(Qt::white));
    QTRY_COMPARE(colour(), QColor(Qt::black));
    rig.timed->prepare(Phase::Exposure, 1);
    const ShownWidget& shown = rig.presenter->lastPrepared().shown.back();
    QCOMPARE(shown.widget, square);
    QCOMPARE(shown.look.pixelColor(0, 0), QColor(Qt::white)); // white in the screen made ahead
    rig.timed->showAt(Phase::Exposure, 1);
    QCOMPARE(colour(), QColor(Qt::white));
    QTRY_COMPARE(colour(), QColor(Qt::black));
    rig.timed->finish();
    QVERIFY(!square->isVisible());
}

void TimedScreensTest::displayFactsNameThePresenterAndTheRate_data() {
    QTest::addColumn<double>("desktopHz");
    QTest::addColumn<bool>("fromDesktop");
    QTest::newRow("the desktop's rate first") << 75.0 << true;
    QTest::newRow("the window system's without it") << 0.0 << false;
}

void TimedScreensTest::displayFactsNameThePresenterAndTheRate() {
    QFETCH(double, desktopHz);
    QFETCH(bool, fromDesktop);
    Rig rig;
    const DisplayFacts facts = rig.timed->displayFacts(desktopHz);
    QCOMPARE(facts.presenter, std::string("scripted"));
    QCOMPARE(facts.designScale, rig.ui.deviceScale());
    QVERIFY(facts.widthPx > 0 && facts.heightPx > 0);
    QCOMPARE(facts.refreshHz, fromDesktop ? desktopHz : rig.window.screen()->refreshRate());
}

QTEST_MAIN(TimedScreensTest)
#include "tst_timedscreens.moc"
