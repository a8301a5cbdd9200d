// SPDX-License-Identifier: GPL-3.0-or-later
// The stimulus sets: two-digit numbers, rows ascending, positions counted from one.
#include "StimulusSets.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vzp {
namespace {

// Answer entry records a field at two characters and 0 means "no answer", so every stimulus
// must be a two-digit number.
TEST(StimulusSetsTest, EveryNumberHasTwoDigitsAndIsNotZero) {
    for (int row = 0; row <= TaskCount; ++row) {
        for (int p = 1; p <= PositionCount; ++p) {
            EXPECT_GE(stimulus(row, p), 11) << "row " << row << " position " << p;
            EXPECT_LE(stimulus(row, p), 99) << "row " << row << " position " << p;
        }
    }
}

// A recalled number must match one position only; ascending order rules out repeats too.
TEST(StimulusSetsTest, RowsAscendWithoutRepeats) {
    for (const auto& row : StimulusSets) {
        EXPECT_TRUE(std::adjacent_find(row.begin(), row.end(), std::greater_equal<>()) ==
                    row.end());
    }
}

TEST(StimulusSetsTest, PositionsCountFromOneRowsFromPractice) {
    EXPECT_EQ(stimulus(PracticeRow, 1), 11);
    EXPECT_EQ(stimulus(1, 1), 14);
    EXPECT_EQ(stimulus(5, 9), 96);
}

} // namespace
} // namespace vzp
