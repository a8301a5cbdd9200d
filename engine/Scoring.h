// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Session.h"

#include <array>
#include <cstdint>

namespace vzp {

struct TaskScore {
    std::int32_t Num = 0;    // answers given
    std::int32_t NPlus = 0;  // stimuli recalled
    std::int32_t NMinus = 0; // wrong answers and repeats
    std::array<char, PositionCount> Marks{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    bool operator==(const TaskScore&) const = default;
};

struct SeriesStats {
    double Mean = 0;
    double SD = 0;
    double V = 0; // coefficient of variation, per cent
};

struct SessionScore {
    std::array<TaskScore, TaskCount> Tasks{}; // index task - 1
    SeriesStats NPlusSeries;
    SeriesStats TimeSeries;

    const TaskScore& task(int t) const { return Tasks[t - 1]; }
};

// Scores tasks 1..5 against rows 1..5 of the stimulus sets.
SessionScore scoreSession(const AnswerMatrix& answers, const AnswerTimeList& answerTimes);

} // namespace vzp
