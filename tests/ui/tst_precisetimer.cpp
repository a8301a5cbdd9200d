// SPDX-License-Identifier: GPL-3.0-or-later
// When the precise timer's periods end: from the tick or from the moment the screen changed,
// never from the end of a slow handler, also when the wake itself comes late.
#include "PreciseTimer.h"

#include <QTest>
#include <memory>
#include <vector>

using namespace vzp;

namespace {

// A clock that moves only when told; wakes are delivered by hand.
class FakeWakeSource final : public WakeSource {
public:
    std::int64_t nowUs() const override { return now; }
    void wakeAt(std::int64_t monotonicUs) override { wake = monotonicUs; }
    void cancel() override { wake = -1; }
    void waitUntil(std::int64_t monotonicUs) override {
        waitedUntil.push_back(monotonicUs);
        now = std::max(now, monotonicUs);
    }
    void tickDone() override { ++ticksDone; }
    void setOnWake(std::function<void()> handler) override { onWake = std::move(handler); }

    // The wake arrives `lateUs` after the moment it was asked for.
    void deliver(std::int64_t lateUs = 0) {
        QVERIFY(wake >= 0);
        now = wake + lateUs;
        wake = -1;
        onWake();
    }

    std::int64_t now = 5'000'000'000;
    std::int64_t wake = -1;
    std::vector<std::int64_t> waitedUntil;
    int ticksDone = 0;
    std::function<void()> onWake;
};

constexpr std::int64_t Ms = 1000;

} // namespace

class PreciseTimerTest : public QObject {
    Q_OBJECT

private slots:
    void wakesEarlyAndTicksAtTheDeadline();
    void periodCounts_data();
    void periodCounts();
    void repeatingTimerCountsFromItsTicks();
    void keyStartedPeriodCountsFromItsScreen();
    void disabledAheadOfTheTickDoesNotTick();
};

void PreciseTimerTest::wakesEarlyAndTicksAtTheDeadline() {
    auto owned = std::make_unique<FakeWakeSource>();
    FakeWakeSource& source = *owned;
    PreciseTimer timer(std::move(owned));
    std::vector<std::int64_t> events; // rendering ahead, then the tick, each at its clock
    timer.setOnAboutToTick([&] { events.push_back(-source.now); });
    timer.setOnTimeout([&] { events.push_back(source.now); });
    const std::int64_t start = source.now;
    timer.setInterval(1000);
    timer.setEnabled(true);

    QCOMPARE(timer.deadlineUs(), start + 1000 * Ms);
    QCOMPARE(source.wake, start + 1000 * Ms - PreciseTimer::LeadUs);
    source.deliver();
    QCOMPARE(events, (std::vector<std::int64_t>{-(start + 990 * Ms), start + 1000 * Ms}));
    QCOMPARE(source.waitedUntil, std::vector<std::int64_t>{start + 1000 * Ms});
    QCOMPARE(source.ticksDone, 1);
}

void PreciseTimerTest::periodCounts_data() {
    QTest::addColumn<std::int64_t>("wakeLateUs");
    QTest::addColumn<std::int64_t>("handlerWorkUs");
    QTest::addColumn<int>("restart");                   // 0 interval change, 1 off and on
    QTest::addColumn<std::int64_t>("onsetAfterTickUs"); // -1: no screen reported
    QTest::addColumn<std::int64_t>("expectedFromTickUs");

    // The next period is 2000 ms long; where it ends, counted from the tick that started it.
    QTest::newRow("on time") << std::int64_t{0} << std::int64_t{0} << 0 << std::int64_t{-1}
                             << 2000 * Ms;
    QTest::newRow("late wake counts from the tick")
        << 15 * Ms << std::int64_t{0} << 0 << std::int64_t{-1} << 2000 * Ms;
    QTest::newRow("slow handler counts from the tick")
        << std::int64_t{0} << 30 * Ms << 1 << std::int64_t{-1} << 2000 * Ms;
    QTest::newRow("very slow handler still counts from the tick")
        << std::int64_t{0} << 700 * Ms << 1 << std::int64_t{-1} << 2000 * Ms;
    QTest::newRow("from the screen's onset after a copy")
        << std::int64_t{0} << 3 * Ms << 1 << std::int64_t{250} << 2000 * Ms + 250;
    QTest::newRow("late wake: from the late screen, not the missed tick")
        << 12 * Ms << 3 * Ms << 0 << 12 * Ms + 180 << 2000 * Ms + 12 * Ms + 180;
}

void PreciseTimerTest::periodCounts() {
    QFETCH(std::int64_t, wakeLateUs);
    QFETCH(std::int64_t, handlerWorkUs);
    QFETCH(int, restart);
    QFETCH(std::int64_t, onsetAfterTickUs);
    QFETCH(std::int64_t, expectedFromTickUs);

    auto owned = std::make_unique<FakeWakeSource>();
    FakeWakeSource& source = *owned;
    PreciseTimer timer(std::move(owned));
    timer.setInterval(1000);
    timer.setEnabled(true);
    const std::int64_t tick = timer.deadlineUs();
    timer.setOnTimeout([&] {
        source.now += handlerWorkUs;
        if (restart == 1) {
            timer.setEnabled(false);
            timer.setInterval(2000);
            timer.setEnabled(true);
        } else {
            timer.setInterval(2000);
        }
        if (onsetAfterTickUs >= 0)
            timer.countFrom(tick + onsetAfterTickUs);
    });
    // The early wake is late: it comes after the tick itself.
    source.deliver(PreciseTimer::LeadUs + wakeLateUs);

    QCOMPARE(timer.deadlineUs() - tick, expectedFromTickUs);
    QCOMPARE(source.wake, timer.deadlineUs() - PreciseTimer::LeadUs);
}

void PreciseTimerTest::repeatingTimerCountsFromItsTicks() {
    auto owned = std::make_unique<FakeWakeSource>();
    FakeWakeSource& source = *owned;
    PreciseTimer timer(std::move(owned));
    int ticks = 0;
    timer.setOnTimeout([&] { ++ticks; });
    timer.setEnabled(true);
    const std::int64_t first = timer.deadlineUs();
    source.deliver(25 * Ms); // 15 ms after the first tick
    source.deliver();
    QCOMPARE(ticks, 2);
    QCOMPARE(timer.deadlineUs(), first + 2 * 1000 * Ms);
}

void PreciseTimerTest::keyStartedPeriodCountsFromItsScreen() {
    // A key starts the caption: its screen is copied up first, and the second counts from the
    // copy, not from when the handler got round to the timer.
    auto owned = std::make_unique<FakeWakeSource>();
    FakeWakeSource& source = *owned;
    PreciseTimer timer(std::move(owned));
    const std::int64_t onset = source.now;
    source.now += 4 * Ms;
    timer.setInterval(1000);
    timer.setEnabled(true);
    QCOMPARE(timer.deadlineUs(), onset + 4 * Ms + 1000 * Ms);
    timer.countFrom(onset);
    QCOMPARE(timer.deadlineUs(), onset + 1000 * Ms);
    QCOMPARE(source.wake, onset + 1000 * Ms - PreciseTimer::LeadUs);
    // Not running: nothing to count.
    timer.setEnabled(false);
    timer.countFrom(onset + 1);
    QCOMPARE(source.wake, std::int64_t{-1});
}

void PreciseTimerTest::disabledAheadOfTheTickDoesNotTick() {
    auto owned = std::make_unique<FakeWakeSource>();
    FakeWakeSource& source = *owned;
    PreciseTimer timer(std::move(owned));
    int ticks = 0;
    timer.setOnTimeout([&] { ++ticks; });
    timer.setOnAboutToTick([&] { timer.setEnabled(false); });
    timer.setEnabled(true);
    source.deliver();
    QCOMPARE(ticks, 0);
    QVERIFY(source.waitedUntil.empty());
    QCOMPARE(source.ticksDone, 1); // the raised priority is given back all the same
    QCOMPARE(source.wake, std::int64_t{-1});
}

QTEST_GUILESS_MAIN(PreciseTimerTest)
#include "tst_precisetimer.moc"
