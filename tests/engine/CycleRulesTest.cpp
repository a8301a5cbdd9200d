// SPDX-License-Identifier: GPL-3.0-or-later
// The cycle's order of phases, the ring and the grid of the fields, and how a field is recorded.
#include "CycleRules.h"

#include <gtest/gtest.h>

namespace vzp {
namespace {

TEST(CycleRules, PhasesRunCaptionExposureAnswerAndBackToCaption) {
    EXPECT_EQ(nextPhase(0), 1);
    EXPECT_EQ(nextPhase(1), 2);
    EXPECT_EQ(nextPhase(2), 0);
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

} // namespace
} // namespace vzp
