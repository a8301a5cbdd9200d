// SPDX-License-Identifier: GPL-3.0-or-later
// The timing check's figures from recorded cycles, with and without the display's frames.
#include "TimingCheck.h"

#include <gtest/gtest.h>

namespace vzp {
namespace {

// A cycle on a 60 Hz grid: caption and numbers so many refreshes long, from that onset.
PhaseMarks cycle(std::int64_t captionUs, std::int64_t captionFrames, std::int64_t exposureFrames,
                 std::int64_t frameUs = 16'667) {
    PhaseMarks m;
    m.captionOnsetUs = captionUs;
    m.exposureOnsetUs = captionUs + captionFrames * frameUs;
    m.answerOnsetUs = m.exposureOnsetUs + exposureFrames * frameUs;
    m.answerEndUs = m.answerOnsetUs + 1'000'000;
    m.captionFrame = 1000;
    m.exposureFrame = 1000 + captionFrames;
    m.answerFrame = m.exposureFrame + exposureFrames;
    m.refreshHz = 60;
    return m;
}

TEST(TimingCheck, SpreadOfEachPhaseOverTheCycles) {
    const std::vector<PhaseMarks> cycles{cycle(10'000'000, 60, 120), cycle(20'000'000, 61, 120),
                                         cycle(30'000'000, 60, 118)};
    const TimingCheckFigures f = summariseTimingCheck(cycles, 0);
    EXPECT_EQ(f.caption.count, 3);
    EXPECT_EQ(f.caption.minUs, 60 * 16'667);
    EXPECT_EQ(f.caption.medianUs, 60 * 16'667);
    EXPECT_EQ(f.caption.maxUs, 61 * 16'667);
    EXPECT_EQ(f.caption.framesMin, 60);
    EXPECT_EQ(f.caption.framesMax, 61);
    // 61 frames is one frame off, and allowed; 118 is two.
    EXPECT_EQ(f.caption.offByMoreThanAFrame, 0);
    EXPECT_EQ(f.exposure.offByMoreThanAFrame, 1);
    EXPECT_EQ(f.exposure.framesMin, 118);
    EXPECT_EQ(f.answer.medianUs, 1'000'000);
    EXPECT_EQ(f.answer.offByMoreThanAFrame, 0); // not judged
    EXPECT_NEAR(f.measuredHz, 1e6 / 16'667, 1e-6);
}

TEST(TimingCheck, WithoutFramesTheReportedRateJudges) {
    // Copies at once: no frames, the ms marks where the onsets are missing.
    PhaseMarks plain;
    plain.captionStartMs = 5000;
    plain.exposureStartMs = 6020;
    plain.answerStartMs = 8001;
    plain.answerEndMs = 9000;
    const TimingCheckFigures f = summariseTimingCheck({plain}, 50); // a frame is 20 ms
    EXPECT_EQ(f.measuredHz, 0);
    EXPECT_EQ(f.caption.minUs, 1'020'000);
    EXPECT_EQ(f.caption.framesMin, -1);
    EXPECT_EQ(f.caption.offByMoreThanAFrame, 0);
    EXPECT_EQ(f.exposure.medianUs, 1'981'000);
    EXPECT_EQ(f.exposure.offByMoreThanAFrame, 0);
    const TimingCheckFigures fast = summariseTimingCheck({plain}, 100); // 10 ms: both are off
    EXPECT_EQ(fast.caption.offByMoreThanAFrame, 1);
    EXPECT_EQ(fast.exposure.offByMoreThanAFrame, 1);
}

TEST(TimingCheck, MedianOfAnEvenCountAndNothingRecorded) {
    const std::vector<PhaseMarks> cycles{cycle(1'000'000, 60, 120), cycle(5'000'000, 62, 120)};
    EXPECT_EQ(summariseTimingCheck(cycles, 60).caption.medianUs, 61 * 16'667);
    const TimingCheckFigures none = summariseTimingCheck({PhaseMarks{}}, 60);
    EXPECT_EQ(none.caption.count, 0);
    EXPECT_EQ(none.exposure.count, 0);
    EXPECT_EQ(none.measuredHz, 0);
}

} // namespace
} // namespace vzp
