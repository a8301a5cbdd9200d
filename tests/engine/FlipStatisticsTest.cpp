// SPDX-License-Identifier: GPL-3.0-or-later
// The swap chain's statistics: statuses, a present matched and timed, the wait for its onset.
#include "FlipStatistics.h"

#include "CompositorGrid.h"

#include <gtest/gtest.h>
#include <vector>

namespace vzp {
namespace {

constexpr std::int64_t Qpc = 10'000'000;   // the performance counter's usual 10 MHz
constexpr std::int64_t Period = 166'667;   // 60 Hz on it
constexpr std::int64_t Period144 = 69'444; // 144 Hz

TEST(FlipStatistics, StatusesDecideBetweenTheStatisticsAndTheCopy) {
    struct Row {
        std::uint32_t status;
        bool answeredBefore;
        StatisticsVerdict verdict;
        const char* name;
    };
    const Row rows[] = {
        {dxgi::Ok, false, StatisticsVerdict::Use, "S_OK"},
        {dxgi::Ok, true, StatisticsVerdict::Use, "S_OK"},
        // Before the first present reaches the display: waited out.
        {dxgi::StatisticsDisjoint, false, StatisticsVerdict::Wait,
         "DXGI_ERROR_FRAME_STATISTICS_DISJOINT"},
        // After answers: the display mode changed under the chain.
        {dxgi::StatisticsDisjoint, true, StatisticsVerdict::FallBack,
         "DXGI_ERROR_FRAME_STATISTICS_DISJOINT"},
        // wine's answer.
        {dxgi::NotImplemented, false, StatisticsVerdict::FallBack, "E_NOTIMPL"},
        {dxgi::NotImplemented, true, StatisticsVerdict::FallBack, "E_NOTIMPL"},
        {dxgi::DeviceRemoved, true, StatisticsVerdict::FallBack, "DXGI_ERROR_DEVICE_REMOVED"},
        {dxgi::DeviceReset, false, StatisticsVerdict::FallBack, "DXGI_ERROR_DEVICE_RESET"},
        {dxgi::DeviceHung, true, StatisticsVerdict::FallBack, "DXGI_ERROR_DEVICE_HUNG"},
        {dxgi::InvalidCall, false, StatisticsVerdict::FallBack, "DXGI_ERROR_INVALID_CALL"},
        {0x80070057, false, StatisticsVerdict::FallBack, "0x80070057"}, // E_INVALIDARG
        // Another success code answers all the same.
        {0x00000001, true, StatisticsVerdict::Use, "0x00000001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(judgeStatistics(row.status, row.answeredBefore), row.verdict);
        EXPECT_EQ(statusName(row.status), row.name);
    }
}

TEST(FlipStatistics, BeforeTheFirstPresentOnlyMissingStatisticsOrALostDeviceGiveUp) {
    struct Row {
        std::uint32_t status;
        StatisticsVerdict verdict;
    };
    const Row rows[] = {
        {dxgi::Ok, StatisticsVerdict::Use},
        {dxgi::StatisticsDisjoint, StatisticsVerdict::Wait},
        // What a chain that has shown nothing may answer: the first present decides.
        {dxgi::InvalidCall, StatisticsVerdict::Wait},
        {0x80004005, StatisticsVerdict::Wait}, // E_FAIL
        {dxgi::NotImplemented, StatisticsVerdict::FallBack},
        {dxgi::DeviceRemoved, StatisticsVerdict::FallBack},
        {dxgi::DeviceHung, StatisticsVerdict::FallBack},
        {dxgi::DeviceReset, StatisticsVerdict::FallBack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(statusName(row.status));
        EXPECT_EQ(judgeUnpresentedStatistics(row.status), row.verdict);
    }
}

TEST(FlipStatistics, APresentThatShowsNowhereOrFailedIsCopiedInstead) {
    struct Row {
        std::uint32_t status;
        bool failed;
    };
    const Row rows[] = {
        {dxgi::Ok, false},           {0x00000001, false},       {dxgi::Occluded, true},
        {dxgi::DeviceRemoved, true}, {dxgi::DeviceReset, true}, {dxgi::InvalidCall, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(statusName(row.status));
        EXPECT_EQ(presentFailed(row.status), row.failed);
    }
}

TEST(FlipStatistics, APresentIsMatchedByItsCountAndTimedOnItsRefresh) {
    struct Row {
        const char* what;
        FlipStatistics stats;
        std::uint32_t present;
        std::int64_t period;
        PresentState state;
        std::int64_t refresh;
        std::int64_t onsetTicks;
    };
    const Row rows[] = {
        {"read at the present's own refresh",
         {7, 1000, 1000, 5'000'000'000},
         7,
         Period,
         PresentState::Shown,
         1000,
         5'000'000'000},
        {"read two refreshes later",
         {7, 1000, 1002, 5'000'333'334},
         7,
         Period,
         PresentState::Shown,
         1000,
         5'000'000'000},
        {"the reading before the present's refresh",
         {7, 1003, 1001, 5'000'000'000},
         7,
         Period,
         PresentState::Shown,
         1003,
         5'000'333'334},
        {"at 144 Hz", {12, 50, 48, 9'000'000}, 12, Period144, PresentState::Shown, 50, 9'138'888},
        {"not on the display yet",
         {6, 999, 999, 4'999'833'333},
         7,
         Period,
         PresentState::Pending,
         0,
         0},
        {"several presents still to come",
         {3, 990, 990, 1},
         7,
         Period,
         PresentState::Pending,
         0,
         0},
        {"a later present is on it",
         {8, 1001, 1001, 5'000'166'667},
         7,
         Period,
         PresentState::Overtaken,
         0,
         0},
        // The counts wrap: the present after the 2^32-1st is the 0th.
        {"counted across the wrap",
         {0, 5, 0xFFFFFFFFU, 2'000'000},
         0,
         Period,
         PresentState::Shown,
         5,
         2'000'000 + 6 * Period},
        {"pending across the wrap",
         {0xFFFFFFFFU, 4, 4, 2'000'000},
         1,
         Period,
         PresentState::Pending,
         0,
         0},
        {"overtaken across the wrap",
         {1, 4, 4, 2'000'000},
         0xFFFFFFFFU,
         Period,
         PresentState::Overtaken,
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PresentMatch match = matchPresent(row.stats, row.present, row.period);
        EXPECT_EQ(match.state, row.state);
        if (row.state != PresentState::Shown)
            continue;
        EXPECT_EQ(match.refresh, row.refresh);
        EXPECT_EQ(match.onsetTicks, row.onsetTicks);
    }
}

TEST(FlipStatistics, OnsetsInMicrosecondsAreTheStatisticsTicksOnTheProgramsClock) {
    // 60 refreshes of a 60 Hz display on the 10 MHz counter: a caption's second, as recorded.
    const FlipStatistics caption{20, 600, 600, 12'345'678'901};
    const FlipStatistics numbers{21, 660, 661, 12'345'678'901 + 61 * Period};
    const PresentMatch a = matchPresent(caption, 20, Period);
    const PresentMatch b = matchPresent(numbers, 21, Period);
    ASSERT_EQ(a.state, PresentState::Shown);
    ASSERT_EQ(b.state, PresentState::Shown);
    EXPECT_EQ(b.refresh - a.refresh, 60);
    EXPECT_EQ(ticksToUs(b.onsetTicks, Qpc) - ticksToUs(a.onsetTicks, Qpc), 1'000'002);
    EXPECT_EQ(ticksToUs(a.onsetTicks, Qpc), 1'234'567'890);
}

TEST(FlipStatistics, TheRefreshAPresentWasMadeAtIsTheNearestToItsCall) {
    const FlipStatistics stats{7, 1000, 1000, 5'000'000'000};
    struct Row {
        std::int64_t ticks;
        std::int64_t refresh;
    };
    const Row rows[] = {
        {5'000'000'000, 1000},
        {5'000'000'000 + 200, 1000},              // just after the refresh
        {5'000'000'000 - 200, 1000},              // the grid's reading a hair early
        {5'000'000'000 + Period / 2 - 1, 1000},   // nearer this one
        {5'000'000'000 + Period / 2 + 1, 1001},   // nearer the next
        {5'000'000'000 + 60 * Period + 15, 1060}, // a second on
        {5'000'000'000 - 3 * Period - 10, 997},   // before the reading
        {5'000'000'000 - Period / 2 - 1, 999},    // below the midpoint before it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ticks);
        EXPECT_EQ(nearestRefresh(stats, row.ticks, Period), row.refresh);
    }
}

TEST(FlipStatistics, APresentThatTakesLongerThanTheOthersHasMissedARefresh) {
    struct Row {
        std::int64_t refreshes;
        std::int64_t late;
        std::int64_t shortest;
    };
    // Presents made at a refresh, up one or two refreshes later (the compositor's own
    // composition), one delayed by a busy compositor, and a shorter one that resets the measure.
    const Row rows[] = {
        {2, 0, 2}, {2, 0, 2}, {3, 1, 2}, {2, 0, 2}, {1, 0, 1}, {2, 1, 1}, {1, 0, 1}, {4, 3, 1},
    };
    FlipLatency latency;
    EXPECT_EQ(latency.shortest(), -1);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(latency.add(row.refreshes), row.late);
        EXPECT_EQ(latency.shortest(), row.shortest);
    }
}

// Readings of the statistics one after another, as the presenter's timer makes them: what each
// says, and what the presenter does with it.
TEST(FlipStatistics, AwaitedPresentsAreToldShownOrGivenUpOnAsTheReadingsGo) {
    constexpr std::int64_t LimitUs = 250'000;
    constexpr std::int64_t T0 = 5'000'000'000; // a refresh, 500 s on the 10 MHz counter
    struct Reading {
        std::uint32_t presentCount; // the present awaited
        std::int64_t madeAt;        // its refresh, ticks
        std::int64_t sinceUs;
        std::uint32_t status;
        FlipStatistics stats;
        std::int64_t nowUs;
        Awaiting awaiting;
        GiveUpCause cause;
        std::int64_t refresh;
        std::int64_t onsetUs;
        std::int64_t late;
    };
    struct Case {
        const char* what;
        std::vector<Reading> readings;
    };
    const FlipStatistics none{};
    const Case cases[] = {
        {"a present told two refreshes after its call, then the next one as long",
         {
             {1, T0, 500'000'000, dxgi::StatisticsDisjoint, none, 500'000'001, Awaiting::Still,
              GiveUpCause::None, 0, 0, 0},
             {1,
              T0,
              500'000'000,
              dxgi::Ok,
              {0, 0, 0, T0},
              500'010'000,
              Awaiting::Still,
              GiveUpCause::None,
              0,
              0,
              0},
             {1,
              T0,
              500'000'000,
              dxgi::Ok,
              {1, 302, 302, T0 + 2 * Period},
              500'034'000,
              Awaiting::Shown,
              GiveUpCause::None,
              302,
              500'033'333,
              0},
             {2,
              T0 + 60 * Period,
              501'000'000,
              dxgi::Ok,
              {2, 362, 362, T0 + 62 * Period},
              501'034'000,
              Awaiting::Shown,
              GiveUpCause::None,
              362,
              501'033'335,
              0},
         }},
        {"a present a refresh later than the one before",
         {
             {1,
              T0,
              500'000'000,
              dxgi::Ok,
              {1, 301, 301, T0 + Period},
              500'017'000,
              Awaiting::Shown,
              GiveUpCause::None,
              301,
              500'016'666,
              0},
             {2,
              T0 + 60 * Period,
              501'000'000,
              dxgi::Ok,
              {2, 362, 362, T0 + 62 * Period},
              501'034'000,
              Awaiting::Shown,
              GiveUpCause::None,
              362,
              501'033'335,
              1},
         }},
        {"wine: the statistics are not implemented",
         {
             {1, T0, 500'000'000, dxgi::NotImplemented, none, 500'000'001, Awaiting::GiveUp,
              GiveUpCause::BrokeOff, 0, 0, 0},
         }},
        {"a mode change after the first answer",
         {
             {1,
              T0,
              500'000'000,
              dxgi::Ok,
              {1, 301, 301, T0 + Period},
              500'017'000,
              Awaiting::Shown,
              GiveUpCause::None,
              301,
              500'016'666,
              0},
             {2, T0 + 60 * Period, 501'000'000, dxgi::StatisticsDisjoint, none, 501'001'000,
              Awaiting::GiveUp, GiveUpCause::BrokeOff, 0, 0, 0},
         }},
        {"the device lost while a present is awaited",
         {
             {1, T0, 500'000'000, dxgi::DeviceRemoved, none, 500'002'000, Awaiting::GiveUp,
              GiveUpCause::BrokeOff, 0, 0, 0},
         }},
        {"statistics that pass the present by",
         {
             {3,
              T0,
              500'000'000,
              dxgi::Ok,
              {4, 305, 305, T0 + 5 * Period},
              500'090'000,
              Awaiting::GiveUp,
              GiveUpCause::Skipped,
              0,
              0,
              0},
         }},
        {"no answer for the present within the limit, and then one just past it",
         {
             {1, T0, 500'000'000, dxgi::StatisticsDisjoint, none, 500'250'000, Awaiting::Still,
              GiveUpCause::None, 0, 0, 0},
             {1, T0, 500'000'000, dxgi::StatisticsDisjoint, none, 500'250'001, Awaiting::GiveUp,
              GiveUpCause::NoReport, 0, 0, 0},
         }},
        {"the earlier present still the last one shown, past the limit",
         {
             {2,
              T0,
              500'000'000,
              dxgi::Ok,
              {1, 290, 290, T0 - 10 * Period},
              500'300'000,
              Awaiting::GiveUp,
              GiveUpCause::NoReport,
              0,
              0,
              0},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlipReports reports(LimitUs);
        int n = 0;
        for (const Reading& r : c.readings) {
            SCOPED_TRACE(n++);
            const FlipReport report = reports.read({r.presentCount, r.madeAt, r.sinceUs}, r.status,
                                                   r.stats, Period, r.nowUs);
            EXPECT_EQ(report.awaiting, r.awaiting);
            EXPECT_EQ(report.cause, r.cause);
            EXPECT_EQ(report.status, r.status);
            if (r.awaiting != Awaiting::Shown)
                continue;
            EXPECT_EQ(report.match.refresh, r.refresh);
            EXPECT_EQ(ticksToUs(report.match.onsetTicks, Qpc), r.onsetUs);
            EXPECT_EQ(report.refreshesLate, r.late);
            EXPECT_TRUE(reports.answered());
        }
    }
}

TEST(FlipStatistics, WithoutAGridTheSyncReadingIsTheOnsetAndNoLatenessIsMeasured) {
    FlipReports reports(250'000);
    const FlipReport report = reports.read({1, 0, 0}, dxgi::Ok, {1, 40, 38, 7'000'000}, 0, 1'000);
    EXPECT_EQ(report.awaiting, Awaiting::Shown);
    EXPECT_EQ(report.match.refresh, 40);
    EXPECT_EQ(report.match.onsetTicks, 7'000'000);
    EXPECT_EQ(report.refreshesLate, 0);
}

} // namespace
} // namespace vzp
