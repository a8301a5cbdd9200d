// SPDX-License-Identifier: GPL-3.0-or-later
// A phase's duration from its onsets or its millisecond marks, and the session clock's units.
#include "Session.h"
#include "SessionClock.h"

#include <gtest/gtest.h>

namespace vzp {
namespace {

TEST(PhaseMarks, DurationsAreTheOnsetsDifferencesRoundedOnce) {
    struct Row {
        const char* rule;
        std::int64_t captionUs, exposureUs, answerUs, endUs;
        std::int64_t captionMs, exposureMs, answerPeriodMs;
    };
    const Row rows[] = {
        {"whole refreshes at 60 Hz", 1'000'000'100, 1'001'000'096, 1'003'000'092, 1'008'000'300,
         1000, 2000, 5000},
        // Rounding each onset to its millisecond first would give 1999 here and 1001 above.
        {"fractions rounded on the difference only", 1'000'000'999, 1'001'000'501, 1'003'000'000,
         1'003'900'499, 1000, 1999, 900},
        {"a half rounds up", 5'000'000, 5'000'500, 5'001'500, 5'001'499, 1, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        PhaseMarks marks;
        marks.captionOnsetUs = row.captionUs;
        marks.exposureOnsetUs = row.exposureUs;
        marks.answerOnsetUs = row.answerUs;
        marks.answerEndUs = row.endUs;
        // Millisecond marks a stale second clock gave: the onsets win over them.
        marks.captionStartMs = 7;
        marks.exposureStartMs = 1000;
        marks.answerStartMs = 2990;
        marks.answerEndMs = 8000;
        EXPECT_EQ(marks.captionMs(), row.captionMs);
        EXPECT_EQ(marks.exposureMs(), row.exposureMs);
        EXPECT_EQ(marks.answerPeriodMs(), row.answerPeriodMs);
    }
}

TEST(PhaseMarks, WithoutOnsetsTheMillisecondMarksCount) {
    PhaseMarks marks;
    marks.captionStartMs = 1000;
    marks.exposureStartMs = 2001;
    marks.answerStartMs = 4003;
    marks.answerEndMs = 6500;
    marks.exposureOnsetUs = 2'001'200; // one end alone is not a difference
    EXPECT_EQ(marks.captionMs(), 1001);
    EXPECT_EQ(marks.exposureMs(), 2002);
    EXPECT_EQ(marks.answerPeriodMs(), 2497);
}

TEST(PhaseMarks, AnUnreachedPhaseHasNoDuration) {
    PhaseMarks marks;
    marks.captionStartMs = 1000;
    marks.captionOnsetUs = 1'000'300;
    EXPECT_EQ(marks.captionMs(), -1);
    EXPECT_EQ(marks.exposureMs(), -1);
    EXPECT_EQ(marks.answerPeriodMs(), -1);
}

TEST(SessionClock, MicrosecondsFallInTheirMillisecond) {
    EXPECT_EQ(msOfUs(1'999), 1);
    EXPECT_EQ(msOfUs(2'000), 2);
    EXPECT_EQ(msOfUs(0), 0);
    EXPECT_EQ(msOfUs(-1), -1);
    EXPECT_EQ(roundedMs(1'499), 1);
    EXPECT_EQ(roundedMs(1'500), 2);
    EXPECT_EQ(roundedMs(-1'500), -2);
}

} // namespace
} // namespace vzp
