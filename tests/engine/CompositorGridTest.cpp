// SPDX-License-Identifier: GPL-3.0-or-later
// The compositor's refresh grid: ticks to µs and back, refreshes and periods on it.
#include "CompositorGrid.h"

#include "Session.h"

#include <gtest/gtest.h>

namespace vzp {
namespace {

constexpr std::int64_t Qpc = 10'000'000; // the performance counter's usual 10 MHz

TEST(CompositorGrid, TicksAndMicrosecondsConvertWithoutOverflow) {
    struct Row {
        std::int64_t ticks, perSecond, us;
    };
    const Row rows[] = {
        {0, Qpc, 0},
        {166'666, Qpc, 16'666},
        {9'999'960, Qpc, 999'996},
        // Thirty days of uptime on a 3 GHz counter: ticks × 10⁶ would overflow.
        {2'592'000LL * 3'000'000'000LL + 1'500, 3'000'000'000LL, 2'592'000'000'000LL + 0},
        {2'592'000LL * 3'000'000'000LL + 3'000, 3'000'000'000LL, 2'592'000'000'001LL},
        {3'579'545, 3'579'545, 1'000'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ticks);
        EXPECT_EQ(ticksToUs(row.ticks, row.perSecond), row.us);
        // Back: the first tick at or after the microsecond, never one before it.
        const std::int64_t back = usToTicks(row.us, row.perSecond);
        EXPECT_EQ(ticksToUs(back, row.perSecond), row.us);
        EXPECT_LE(back, row.ticks);
    }
}

TEST(CompositorGrid, FirstRefreshFromIsAtOrAfterTheMoment) {
    const CompositorGrid grid{1'000'000'000, 166'666, Qpc};
    struct Row {
        std::int64_t ticks, refresh;
    };
    const Row rows[] = {
        {1'000'000'000, 1'000'000'000}, // on a refresh: that one
        {1'000'000'001, 1'000'166'666}, // just after: the next
        {1'000'166'665, 1'000'166'666}, // just before
        {999'999'999, 1'000'000'000},   // before the reported one
        {999'833'334, 999'833'334},     // a refresh before it
        {999'833'333, 999'833'334},     // just before that one
        {999'000'000, 999'000'004},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ticks);
        const std::int64_t refresh = grid.firstRefreshFrom(row.ticks);
        EXPECT_EQ(refresh, row.refresh);
        EXPECT_GE(refresh, row.ticks);
        EXPECT_LT(refresh - row.ticks, grid.periodTicks);
        EXPECT_EQ((refresh - grid.refreshTicks) % grid.periodTicks, 0);
    }
}

TEST(CompositorGrid, PeriodsFromHalfARefreshBeforeEndOnWholeRefreshes) {
    // A period counted from half a refresh before the onset; its screen goes up at the first
    // refresh from its end: the caption's second and the numbers' two seconds are whole frames,
    // at the compositor's rate, whatever rate the display mode gives.
    struct Row {
        std::int64_t periodTicks;
        int ms;
        std::int64_t frames;
    };
    const Row rows[] = {
        {166'666, TaskPause, 60},          {166'666, ExposureTime * 1000, 120},
        {69'444, TaskPause, 144},          {69'444, ExposureTime * 1000, 288},
        {166'833, TaskPause, 60},          {166'833, ExposureTime * 1000, 120}, // 59.94 Hz
        {133'333, TaskPause, 75},          {166'389, TaskPause, 60},            // 60.1 Hz
        {100'000, AnswerTime * 1000, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.periodTicks << " " << row.ms);
        const CompositorGrid grid{123'456'789, row.periodTicks, Qpc};
        const std::int64_t onset = grid.firstRefreshFrom(987'654'321);
        const std::int64_t onsetUs = ticksToUs(onset, Qpc);
        const std::int64_t tickUs = onsetUs - grid.halfPeriodUs() + std::int64_t{row.ms} * 1000;
        const std::int64_t next = grid.firstRefreshFromUs(tickUs);
        EXPECT_EQ(grid.refreshesBetween(onset, next), row.frames);
        EXPECT_EQ(next - onset, row.frames * row.periodTicks);
    }
}

TEST(CompositorGrid, SixtyHertzGapsAsTheRawDataHoldsThem) {
    const CompositorGrid grid{0, 166'666, Qpc};
    EXPECT_NEAR(grid.rateHz(), 60.0, 0.001);
    const std::int64_t caption = grid.firstRefreshFrom(50'000'001);
    const std::int64_t numbers = caption + 60 * grid.periodTicks;
    const std::int64_t answer = numbers + 120 * grid.periodTicks;
    EXPECT_EQ(ticksToUs(numbers, Qpc) - ticksToUs(caption, Qpc), 999'996);
    EXPECT_EQ(ticksToUs(answer, Qpc) - ticksToUs(numbers, Qpc), 1'999'992);
}

TEST(CompositorGrid, RefreshesBetweenReadingsRoundsToTheNearest) {
    const CompositorGrid grid{0, 166'666, Qpc};
    EXPECT_EQ(grid.refreshesBetween(0, 166'666 * 60), 60);
    EXPECT_EQ(grid.refreshesBetween(0, 166'666 * 60 + 80'000), 60);
    EXPECT_EQ(grid.refreshesBetween(0, 166'666 * 60 + 90'000), 61);
    EXPECT_EQ(grid.refreshesBetween(166'666 * 60, 0), -60);
    EXPECT_FALSE(CompositorGrid{}.valid());
    EXPECT_TRUE(grid.valid());
}

} // namespace
} // namespace vzp
