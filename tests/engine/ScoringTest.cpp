// SPDX-License-Identifier: GPL-3.0-or-later
// A task's counts and marks from its answers, and the mean, deviation and variation of the series.
#include "Scoring.h"

#include "StimulusSets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vzp {
namespace {

using Row = std::array<std::int32_t, PositionCount>;

// Fills one task and leaves the other tasks at the matrix's default, so a score elsewhere can come
// only from a mix-up of tasks.
AnswerMatrix withTask(int task, const Row& row) {
    AnswerMatrix answers;
    for (int p = 1; p <= PositionCount; ++p) {
        answers(task, p) = row[static_cast<std::size_t>(p - 1)];
    }
    return answers;
}

std::string marksText(const TaskScore& score) {
    return std::string(score.Marks.begin(), score.Marks.end());
}

// In each row num is nplus + nminus, as a filled field is either right or wrong. The marks follow
// the order of the task's own numbers, not the order of typing.
struct TaskCase {
    const char* rule;
    int task;
    Row answers;
    int num;
    int nplus;
    int nminus;
    const char* marks;
};

void PrintTo(const TaskCase& c, std::ostream* os) {
    *os << c.rule;
}

class TaskScoreTest : public testing::TestWithParam<TaskCase> {};

TEST_P(TaskScoreTest, CountsAndMarks) {
    const TaskCase& c = GetParam();
    const SessionScore score = scoreSession(withTask(c.task, c.answers), AnswerTimeList{});
    const TaskScore& task = score.task(c.task);
    EXPECT_EQ(task.Num, c.num);
    EXPECT_EQ(task.NPlus, c.nplus);
    EXPECT_EQ(task.NMinus, c.nminus);
    EXPECT_EQ(marksText(task), c.marks);
    // An untouched task must equal a default TaskScore in every compared field, which catches an
    // answer counted under the wrong task.
    for (int t = 1; t <= TaskCount; ++t) {
        if (t != c.task) {
            EXPECT_EQ(score.task(t), TaskScore{}) << "task " << t << " has no answers";
        }
    }
}

// With {14, 14} in task 1 the first 14 earns the plus at position 1 and the second goes to NMinus.
// Blanks in the marks mean no answer at all; once one field is filled, each number not recalled
// gets a minus. 79 belongs to task 5 and is wrong in task 4, while 61 is in both and marks
// position 6 of task 4. An answer in the last field shows that scoring does not stop at the first
// empty one.
const TaskCase taskCases[] = {
    {"no_answers_blank_marks", 1, {}, 0, 0, 0, "         "},
    {"only_wrong_numbers_all_minus", 2, {11, 22, 33}, 3, 0, 3, "---------"},
    {"repeat_counts_once_then_as_wrong", 1, {14, 14}, 2, 1, 1, "+--------"},
    {"all_nine_in_order", 3, {17, 26, 37, 45, 56, 59, 63, 75, 87}, 9, 9, 0, "+++++++++"},
    {"all_nine_reversed", 3, {87, 75, 63, 59, 56, 45, 37, 26, 17}, 9, 9, 0, "+++++++++"},
    {"all_nine_shuffled", 4, {52, 98, 15, 73, 31, 61, 85, 35, 47}, 9, 9, 0, "+++++++++"},
    {"mixed_repeat_and_wrong", 1, {97, 14, 25, 14, 38, 43, 57, 69, 11}, 9, 7, 2, "++++++--+"},
    {"answer_only_in_last_field", 5, {0, 0, 0, 0, 0, 0, 0, 0, 96}, 1, 1, 0, "--------+"},
    {"gaps_between_answers", 5, {18, 0, 61, 79, 96}, 4, 4, 0, "+---+-+-+"},
    {"practice_numbers_score_nothing",
     1,
     {11, 22, 33, 44, 55, 66, 77, 88, 99},
     9,
     0,
     9,
     "---------"},
    {"number_of_another_task_is_wrong", 4, {79}, 1, 0, 1, "---------"},
    {"shared_number_counts_in_its_own_task", 4, {61}, 1, 1, 0, "-----+---"},
};

INSTANTIATE_TEST_SUITE_P(Rules, TaskScoreTest, testing::ValuesIn(taskCases),
                         [](const auto& info) { return std::string(info.param.rule); });

TEST(TaskScoreOrderTest, AnyOrderOfTypingScoresTheSame) {
    // 25, 97, 14 and 89 are right; the second 14 and 11 are wrong, and three fields are empty.
    Row row{25, 0, 97, 14, 14, 0, 11, 89, 0};
    const TaskScore first = scoreSession(withTask(1, row), AnswerTimeList{}).task(1);
    ASSERT_EQ(first.NPlus, 4);
    // next_permutation stops after the last order in sequence, so starting from the sorted row is
    // what makes the loop reach each distinct order once.
    std::sort(row.begin(), row.end());
    int orders = 0;
    do {
        EXPECT_EQ(scoreSession(withTask(1, row), AnswerTimeList{}).task(1), first);
        ++orders;
    } while (std::next_permutation(row.begin(), row.end()));
    EXPECT_EQ(orders, 30240); // 9! / (3! 2!): three blanks and a repeat
}

AnswerMatrix fullSession() {
    AnswerMatrix answers;
    // Rows shorter than PositionCount are filled with zeros, which count as empty fields.
    const Row rows[TaskCount] = {
        {97, 14, 25, 14, 38, 43, 57, 69, 11}, // NPlus 7
        {11, 22},                             // 0
        {},                                   // 0
        {98, 85, 73, 61, 52, 47, 35, 31, 15}, // 9
        {18, 0, 61, 79, 96},                  // 4
    };
    for (int t = 1; t <= TaskCount; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            answers(t, p) = rows[t - 1][static_cast<std::size_t>(p - 1)];
        }
    }
    return answers;
}

// Takes the times in task order, as the list is indexed from one.
AnswerTimeList times(double t1, double t2, double t3, double t4, double t5) {
    AnswerTimeList list;
    list[1] = t1;
    list[2] = t2;
    list[3] = t3;
    list[4] = t4;
    list[5] = t5;
    return list;
}

TEST(SeriesStatsTest, NPlusSeriesUsesSampleDeviation) {
    const SessionScore score = scoreSession(fullSession(), AnswerTimeList{});
    // NPlus 7, 0, 0, 9, 4: S = 20, Q = 146, (5Q - S²) / 20 = 16.5.
    EXPECT_DOUBLE_EQ(score.NPlusSeries.Mean, 4.0);
    EXPECT_DOUBLE_EQ(score.NPlusSeries.SD, std::sqrt(16.5));
    // The variation is the deviation as a percentage of the mean, here about 101.55, so it may
    // exceed 100.
    EXPECT_DOUBLE_EQ(score.NPlusSeries.V, std::sqrt(16.5) * 100 / 4);
}

TEST(SeriesStatsTest, NineRecalledEveryTaskHasNoSpread) {
    AnswerMatrix answers;
    for (int t = 1; t <= TaskCount; ++t) {
        for (int p = 1; p <= PositionCount; ++p) {
            // Typed back to front, so a full score also shows that order does not matter. Each
            // NPlus is 9: S = 45, Q = 405, and 5Q - S² = 2025 - 2025 is exactly 0, which allows
            // the exact comparisons below.
            answers(t, PositionCount + 1 - p) = stimulus(t, p);
        }
    }
    const SessionScore score = scoreSession(answers, AnswerTimeList{});
    EXPECT_EQ(score.NPlusSeries.Mean, 9.0);
    EXPECT_EQ(score.NPlusSeries.SD, 0.0);
    EXPECT_EQ(score.NPlusSeries.V, 0.0);
}

TEST(SeriesStatsTest, NoAnswersAndNoTimeGiveZeroNotNaN) {
    const SessionScore score = scoreSession(AnswerMatrix{}, AnswerTimeList{});
    for (const SeriesStats& s : {score.NPlusSeries, score.TimeSeries}) {
        EXPECT_EQ(s.Mean, 0.0);
        EXPECT_EQ(s.SD, 0.0);
        EXPECT_EQ(s.V, 0.0); // Mean 0: no division
    }
}

TEST(SeriesStatsTest, TimeSeriesMeanDeviationAndVariation) {
    const SessionScore score = scoreSession(AnswerMatrix{}, times(1, 2, 3, 4, 5));
    // S = 15, Q = 55, (275 - 225) / 20 = 2.5, all exact in binary.
    EXPECT_EQ(score.TimeSeries.Mean, 3.0);
    // Compared exactly because the radicand has no rounding in it; the variation needs a
    // multiplication and a division more, so it gets the tolerant comparison.
    EXPECT_EQ(score.TimeSeries.SD, std::sqrt(2.5));
    EXPECT_DOUBLE_EQ(score.TimeSeries.V, std::sqrt(2.5) * 100 / 3);
}

TEST(SeriesStatsTest, EqualTimesGiveZeroDeviationThoughRoundingGoesNegative) {
    const AnswerTimeList equal = times(5.015, 5.015, 5.015, 5.015, 5.015);
    double s = 0;
    double q = 0;
    for (int t = 1; t <= TaskCount; ++t) {
        s += equal[t];
        q += equal[t] * equal[t];
    }
    // Repeats the deviation's formula without any guard, to prove that these five equal times
    // really bring the radicand below zero.
    const double radicand = (5 * q - s * s) / 20;
    // If another platform's arithmetic rounded differently, the checks below would pass without
    // testing anything, so the test stops here instead.
    ASSERT_LT(radicand, 0) << "the case no longer shows the rounding";
    ASSERT_TRUE(std::isnan(std::sqrt(radicand)));

    const SessionScore score = scoreSession(AnswerMatrix{}, equal);
    // A radicand below zero has to count as no spread; its square root would be NaN and carry on
    // into the variation.
    EXPECT_EQ(score.TimeSeries.SD, 0.0);
    EXPECT_EQ(score.TimeSeries.V, 0.0);
    EXPECT_DOUBLE_EQ(score.TimeSeries.Mean, 5.015);
}

TEST(SeriesStatsTest, AMillisecondApartGivesPositiveDeviation) {
    const SessionScore score =
        scoreSession(AnswerMatrix{}, times(5.015, 5.015, 5.015, 5.015, 5.016));
    // The counterpart of the equal times: the guard against a negative radicand must not flatten a
    // real spread of one millisecond to zero.
    EXPECT_GT(score.TimeSeries.SD, 0.0004);
    EXPECT_LT(score.TimeSeries.SD, 0.0005); // sqrt(0.0000002) = 0.000447
    EXPECT_GT(score.TimeSeries.V, 0.0);
}

} // namespace
} // namespace vzp
