// SPDX-License-Identifier: GPL-3.0-or-later
// The cycle's order of phases, the ring and the grid of the fields, how a field is recorded, and
// the time marks the record keeps.
#include "CycleRules.h"

#include <gtest/gtest.h>

namespace vzp {
namespace {

TEST(CycleRules, PhasesRunCaptionExposureAnswerAndBackToCaption) {
    EXPECT_EQ(nextPhase(0), 1);
    EXPECT_EQ(nextPhase(1), 2);
    EXPECT_EQ(nextPhase(2), 0);
    // The named phases count as the record's CyclePhase does.
    EXPECT_EQ(nextPhase(std::uint8_t(Phase::Caption)), std::uint8_t(Phase::Exposure));
    EXPECT_EQ(nextPhase(std::uint8_t(Phase::Exposure)), std::uint8_t(Phase::Answer));
    EXPECT_EQ(nextPhase(std::uint8_t(Phase::Answer)), std::uint8_t(Phase::Caption));
}

TEST(CycleRules, FieldsFormARingOfNine) {
    struct Row {
        const char* rule;
        std::uint8_t field, next, previous;
    };
    const Row rows[] = {
        {"first field moves on and wraps back", 1, 2, 9},
        {"middle field steps both ways", 5, 6, 4},
        {"last field wraps forward", 9, 1, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(nextField(row.field), row.next);
        EXPECT_EQ(previousField(row.field), row.previous);
    }
}

TEST(CycleRules, GridIsLeftToRightTopToBottom) {
    EXPECT_EQ(gridCell(1), (GridCell{0, 0}));
    EXPECT_EQ(gridCell(3), (GridCell{0, 2}));
    EXPECT_EQ(gridCell(4), (GridCell{1, 0}));
    EXPECT_EQ(gridCell(8), (GridCell{2, 1}));
    EXPECT_EQ(gridCell(9), (GridCell{2, 2}));
}

TEST(CycleRules, RecordedValueRoundsHalvesToEven) {
    struct Row {
        const char* rule;
        double value;
        std::int32_t recorded;
    };
    const Row rows[] = {
        {"whole number unchanged", 57, 57},
        {"below a half rounds down", 4.49, 4},
        {"above a half rounds up", 4.51, 5},
        {"half of an even number stays", 4.5, 4},
        {"half of an odd number goes up", 5.5, 6},
        {"zero is no answer", 0, 0},
        {"largest value", 99, 99},
        {"half below the largest goes to the even 98", 98.5, 98},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(recordedValue(row.value), row.recorded);
    }
}

TEST(CycleRules, OnsetsAndPeriodStartsGoToTheirPhaseOfTheirTask) {
    struct Row {
        const char* rule;
        Phase phase;
        std::int64_t PhaseMarks::*onsetUs;
        std::int64_t PhaseMarks::*frame;
        std::int64_t PhaseMarks::*startMs;
        bool answerPeriod; // the record's PhaseStartMs follows
    };
    const Row rows[] = {
        {"caption", Phase::Caption, &PhaseMarks::captionOnsetUs, &PhaseMarks::captionFrame,
         &PhaseMarks::captionStartMs, false},
        {"numbers", Phase::Exposure, &PhaseMarks::exposureOnsetUs, &PhaseMarks::exposureFrame,
         &PhaseMarks::exposureStartMs, false},
        {"answer row", Phase::Answer, &PhaseMarks::answerOnsetUs, &PhaseMarks::answerFrame,
         &PhaseMarks::answerStartMs, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        SessionRecord session;
        session.PhaseStartMs = 7;
        recordOnset(session, row.phase, 3, 5'000'123, 42, OnsetSource::DisplayServer, 75.0);
        recordPeriodStart(session, row.phase, 3, 5'000);
        PhaseMarks expected;
        expected.*row.onsetUs = 5'000'123;
        expected.*row.frame = 42;
        expected.*row.startMs = 5'000;
        expected.onsetSource = OnsetSource::DisplayServer;
        expected.refreshHz = 75.0;
        EXPECT_EQ(session.Phases[2], expected);
        EXPECT_EQ(session.Phases[1], PhaseMarks{}); // other tasks untouched
        EXPECT_EQ(session.PhaseStartMs, row.answerPeriod ? 5'000 : 7);
    }
}

TEST(CycleRules, MarksOutsideTheTasksAreDropped) {
    for (int task : {0, TaskCount + 1}) {
        SCOPED_TRACE(task);
        SessionRecord session;
        recordOnset(session, Phase::Caption, task, 1, 1, OnsetSource::CopyClock, 0);
        recordPeriodStart(session, Phase::Answer, task, 9);
        EXPECT_EQ(session.Phases, SessionRecord{}.Phases);
        EXPECT_EQ(session.PhaseStartMs, 9); // the answer period still counts from it
    }
}

TEST(CycleRules, AnswerTimeIsTheRecordedPeriod) {
    struct Row {
        const char* rule;
        std::int64_t answerOnsetUs; // 0: the answer row's onset not reported
        std::int64_t answerStartMs; // 0: no start mark
        double answerTime;
    };
    const Row rows[] = {
        {"from the onset, rounded once", 10'000'300, 10'000, 1.234},
        {"from the start mark without an onset", 0, 10'100, 1.134},
        {"from PhaseStartMs without either", 0, 0, 1.034},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        SessionRecord session;
        session.CurrentTask = 2;
        session.PhaseStartMs = 10'200;
        session.Phases[1].answerStartMs = row.answerStartMs;
        session.Phases[1].answerOnsetUs = row.answerOnsetUs;
        recordAnswerEnd(session, 11'234'600);
        EXPECT_EQ(session.NowMs, 11'234);
        EXPECT_EQ(session.Phases[1].answerEndMs, 11'234);
        EXPECT_EQ(session.Phases[1].answerEndUs, 11'234'600);
        EXPECT_DOUBLE_EQ(session.AnswerTimes[2], row.answerTime);
    }
}

TEST(CycleRules, TasksDoneFollowTheScreen) {
    struct Row {
        const char* rule;
        std::int32_t screen;
        std::uint8_t currentTask;
        int done;
    };
    const Row rows[] = {
        {"practice: none", ssPractice, 0, 0},          {"third caption: two", ssShowing, 3, 2},
        {"fifth answer period: four", ssAnswer, 5, 4}, {"finished: all", ssFinished, 5, TaskCount},
        {"registration: none", ssRegistration, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        SessionRecord session;
        session.ScreenState = row.screen;
        session.CurrentTask = row.currentTask;
        EXPECT_EQ(tasksDone(session), row.done);
    }
}

} // namespace
} // namespace vzp
