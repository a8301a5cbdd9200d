// SPDX-License-Identifier: GPL-3.0-or-later
// A task's counts of recalled and wrong numbers, and the session's series over the five tasks.
#include "Scoring.h"

#include "StimulusSets.h"

#include <cmath>

namespace vzp {

namespace {

TaskScore scoreTask(const AnswerMatrix& answers, int task) {
    TaskScore score;
    for (int j = 1; j <= PositionCount; ++j) {
        if (answers(task, j) != 0) {
            ++score.Num;
        }
    }
    for (int i = 1; i <= PositionCount; ++i) {
        char& mark = score.Marks[static_cast<std::size_t>(i - 1)];
        mark = ' ';
        for (int j = 1; j <= PositionCount; ++j) {
            if (answers(task, j) == stimulus(task, i)) {
                ++score.NPlus;
                mark = '+';
                break;
            }
            if (answers(task, j) != 0) {
                mark = '-';
            }
        }
    }
    score.NMinus = score.Num - score.NPlus;
    return score;
}

SeriesStats seriesStats(double sum, double sumOfSquares) {
    SeriesStats stats;
    // Five equal times leave 5Q - S² a rounding error below zero instead of exactly zero.
    double radicand = (TaskCount * sumOfSquares - sum * sum) / 20.0;
    if (radicand < 0) {
        radicand = 0;
    }
    stats.SD = std::sqrt(radicand);
    stats.Mean = sum / TaskCount;
    stats.V = stats.Mean > 0 ? stats.SD * 100 / stats.Mean : 0;
    return stats;
}

} // namespace

SessionScore scoreSession(const AnswerMatrix& answers, const AnswerTimeList& answerTimes) {
    SessionScore score;
    double timeSum = 0;
    double timeSquares = 0;
    double nplusSum = 0;
    double nplusSquares = 0;
    for (int t = 1; t <= TaskCount; ++t) {
        const TaskScore task = scoreTask(answers, t);
        score.Tasks[static_cast<std::size_t>(t - 1)] = task;
        timeSum += answerTimes[t];
        timeSquares += answerTimes[t] * answerTimes[t];
        nplusSum += task.NPlus;
        nplusSquares += task.NPlus * task.NPlus;
    }
    score.NPlusSeries = seriesStats(nplusSum, nplusSquares);
    score.TimeSeries = seriesStats(timeSum, timeSquares);
    return score;
}

} // namespace vzp
