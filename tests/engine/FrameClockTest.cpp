// SPDX-License-Identifier: GPL-3.0-or-later
// The frame clock's rate and steadiness from its reports, and phases timed in its frames.
#include "FrameClock.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace vzp {
namespace {

// Reports of consecutive frames of a clock at `hz`, each moment off its ideal by up to
// ±jitterUs (a fixed pseudo-random sequence, so every run sees the same clock).
std::vector<FrameTime> clockReports(double hz, int frames, double jitterUs,
                                    std::int64_t firstMsc = 5000) {
    std::vector<FrameTime> reports;
    std::uint32_t state = 12345;
    const double periodUs = 1e6 / hz;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double unit = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
        const double offset = (unit * 2 - 1) * jitterUs;
        reports.push_back({firstMsc + i, static_cast<std::int64_t>(std::llround(
                                             7'000'000'000.0 + i * periodUs + offset))});
    }
    return reports;
}

struct RateRow {
    const char* rule;
    double hz;
};
const RateRow Rates[] = {
    {"NTSC 59.94 Hz", 60000.0 / 1001.0},
    {"60 Hz", 60},
    {"75 Hz", 75},
    {"120 Hz", 120},
    {"144 Hz", 144},
    {"165 Hz", 165},
    {"240 Hz", 240},
};

TEST(FrameClock, MeasuresTheRateOfASteadyClockAndTimesEveryPhaseWithinHalfAFrame) {
    for (const RateRow& row : Rates) {
        SCOPED_TRACE(row.rule);
        // A hardware refresh: timestamps within a few µs.
        const ClockEstimate estimate = estimateClock(clockReports(row.hz, 64, 5));
        EXPECT_NEAR(estimate.hz(), row.hz, row.hz * 1e-4);
        EXPECT_TRUE(isSteady(estimate));
        EXPECT_EQ(estimate.intervals, 63);
        const double periodUs = 1e6 / row.hz;
        for (const int nominalMs : {1000, 2000}) {
            const std::int64_t from = 1000;
            const std::int64_t target = nearestFrame(from, nominalMs * 1000LL, estimate.periodUs);
            const double lastedMs = static_cast<double>(target - from) * periodUs / 1000.0;
            EXPECT_LE(std::abs(lastedMs - nominalMs), periodUs / 2000.0 + 1e-9)
                << nominalMs << " ms lasted " << lastedMs;
            EXPECT_FALSE(offNominal(std::llround(lastedMs), nominalMs, estimate.hz()));
        }
    }
}

TEST(FrameClock, AClockTooJitteryToCountOnIsNotSteady) {
    struct Row {
        const char* rule;
        double hz;
        double jitterUs;
        bool steady;
    };
    const Row rows[] = {
        {"a hardware refresh", 144, 20, true},
        {"a compositor's wake, within ±0.2 ms", 75, 200, true},
        // Intervals spread by up to twice the jitter.
        {"a server's millisecond timer, ±0.6 ms", 60, 600, false},
        {"a loaded timer clock, ±3 ms", 60, 3000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        const ClockEstimate estimate = estimateClock(clockReports(row.hz, 120, row.jitterUs));
        EXPECT_EQ(isSteady(estimate), row.steady) << estimate.intervalSpreadUs << " µs";
        // However jittery, the rate over 120 frames is still the clock's.
        EXPECT_NEAR(estimate.hz(), row.hz, row.hz * 2e-3);
    }
}

TEST(FrameClock, TooFewConsecutiveFramesSayNothingAboutSteadiness) {
    // Reports 30 frames apart give a rate but no interval of one frame.
    std::vector<FrameTime> sparse;
    for (const FrameTime& r : clockReports(60, 300, 5))
        if (r.msc % 30 == 0)
            sparse.push_back(r);
    const ClockEstimate estimate = estimateClock(sparse);
    EXPECT_NEAR(estimate.hz(), 60, 0.01);
    EXPECT_EQ(estimate.intervals, 0);
    EXPECT_FALSE(isSteady(estimate));
    EXPECT_FALSE(isSteady(estimateClock(clockReports(60, MinSteadyIntervals, 5))));
    EXPECT_TRUE(isSteady(estimateClock(clockReports(60, MinSteadyIntervals + 1, 5))));
}

TEST(FrameClock, ReportsOutOfOrderOrRepeatedAreLeftOut) {
    std::vector<FrameTime> reports = clockReports(75, 40, 5);
    reports.insert(reports.begin() + 10, reports[3]);                  // repeated
    reports.insert(reports.begin() + 20, {reports[19].msc - 5, 0});    // from the past
    reports.push_back({reports.back().msc + 1, reports.back().ustUs}); // no time passed
    const ClockEstimate estimate = estimateClock(reports);
    EXPECT_NEAR(estimate.hz(), 75, 0.01);
    EXPECT_TRUE(isSteady(estimate));
    EXPECT_EQ(estimateClock({}).periodUs, 0);
    EXPECT_EQ(estimateClock({{1, 100}}).periodUs, 0);
}

TEST(FrameClock, KeepsTheRecentReportsAndFollowsAClockThatChanges) {
    FrameClock clock(64);
    for (const FrameTime& r : clockReports(60, 64, 5, 0))
        clock.add(r);
    EXPECT_NEAR(clock.estimate().hz(), 60, 0.01);
    // The mode changed to 75 Hz: once the window holds only its reports, the rate is 75.
    const std::int64_t lastUs = 7'000'000'000LL + std::llround(63 * 1e6 / 60);
    for (int i = 1; i <= 64; ++i)
        clock.add({63 + i, lastUs + std::llround(i * 1e6 / 75)});
    EXPECT_EQ(clock.size(), 64u);
    EXPECT_NEAR(clock.estimate().hz(), 75, 0.01);
    clock.add({10, lastUs + 10'000'000}); // a counter that went back is not this clock's
    EXPECT_EQ(clock.size(), 64u);
}

TEST(FrameClock, RatesDisagreeBeyondHalfAPerCent) {
    struct Row {
        const char* rule;
        double nominalHz, measuredHz;
        bool disagree;
    };
    const Row rows[] = {
        {"RandR's 74.90 Hz mode on a 60 Hz clock", 74.90, 60.0, true},
        {"RandR's 143.79 Hz on a 60 Hz clock", 143.79, 60.0, true},
        {"59.94 against 60: 0.1 %", 59.94, 60.0, false},
        {"a mode's dot clock rounding, 74.98 against 75.01", 74.98, 75.01, false},
        {"just over half a per cent", 60.31, 60.0, true},
        {"no nominal rate", 0, 60.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(ratesDisagree(row.nominalHz, row.measuredHz), row.disagree);
    }
}

TEST(FrameClock, CountingOnTheNominalRateStretchesThePhaseAndIsFlagged) {
    // RandR says 144 Hz; the clock the screens go up on ticks at 60.
    const double clockPeriodUs = 1e6 / 60;
    const std::int64_t framesAt144 = nearestFrame(0, 2'000'000, 1e6 / 143.79);
    const auto stretchedMs = std::llround(static_cast<double>(framesAt144) * clockPeriodUs / 1e3);
    EXPECT_EQ(stretchedMs, 4800);
    EXPECT_TRUE(offNominal(stretchedMs, 2000, 60));
    // On the measured clock the same exposure is 120 of its frames.
    EXPECT_EQ(nearestFrame(0, 2'000'000, clockPeriodUs), 120);
}

TEST(FrameClock, APhaseIsOffNominalWhenMoreThanOneFrameOff) {
    struct Row {
        const char* rule;
        std::int64_t measuredMs;
        int nominalMs;
        double hz;
        bool off;
    };
    const Row rows[] = {
        {"a frame early at 60 Hz is still within", 984, 1000, 60, false},
        {"two frames late at 60 Hz", 1034, 1000, 60, true},
        {"7 ms late at 144 Hz is one frame and more", 2007, 2000, 144, true},
        {"6 ms late at 144 Hz", 2006, 2000, 144, false},
        {"1250 ms for 1000 ms at 75 Hz on a 60 Hz clock", 1250, 1000, 60, true},
        {"a copy: 60 Hz's frame is the measure", 1016, 1000, 0, false},
        {"a copy 20 ms off", 980, 1000, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(offNominal(row.measuredMs, row.nominalMs, row.hz), row.off);
    }
}

TEST(FrameClock, TheNextFrameAtLeast) {
    EXPECT_EQ(nearestFrame(100, 0, 16'667), 101);
    EXPECT_EQ(nearestFrame(100, 5'000, 16'667), 101);
    EXPECT_EQ(nearestFrame(100, 1'000'000, 0), 101); // no clock known
    // Half a frame rounds to the later one.
    EXPECT_EQ(nearestFrame(0, 25'000, 10'000), 3);
}

} // namespace
} // namespace vzp
