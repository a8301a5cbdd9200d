// SPDX-License-Identifier: GPL-3.0-or-later
// How a typed field becomes the recorded number (rounded half to even), and the time marks the
// record keeps of each task's phases.
#include "CycleRules.h"

#include "SessionClock.h"

#include <cmath>
#include <cstddef>

namespace vzp {

std::int32_t recordedValue(double fieldValue) {
    const double down = std::floor(fieldValue);
    const double fraction = fieldValue - down;
    double result = down;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(down, 2.0) != 0.0))
        result = down + 1;
    return static_cast<std::int32_t>(result);
}

namespace {

bool knownTask(int task) {
    return task >= 1 && task <= TaskCount;
}

constexpr std::size_t at(Phase phase) {
    return static_cast<std::size_t>(phase);
}

} // namespace

int tasksDone(const SessionRecord& session) {
    switch (session.ScreenState) {
    case ssShowing:
    case ssAnswer:
        return session.CurrentTask - 1;
    case ssFinished:
        return TaskCount;
    default:
        return 0;
    }
}

void recordOnset(SessionRecord& session, Phase phase, int task, std::int64_t onsetUs,
                 std::int64_t frame, OnsetSource source, double refreshHz) {
    if (!knownTask(task))
        return;
    std::int64_t PhaseMarks::*const onsets[] = {
        &PhaseMarks::captionOnsetUs, &PhaseMarks::exposureOnsetUs, &PhaseMarks::answerOnsetUs};
    std::int64_t PhaseMarks::*const frames[] = {
        &PhaseMarks::captionFrame, &PhaseMarks::exposureFrame, &PhaseMarks::answerFrame};
    PhaseMarks& marks = session.Phases[task - 1];
    marks.*onsets[at(phase)] = onsetUs;
    marks.*frames[at(phase)] = frame;
    marks.onsetSource = source;
    marks.refreshHz = refreshHz;
}

void recordPeriodStart(SessionRecord& session, Phase phase, int task, std::int64_t ms) {
    if (phase == Phase::Answer)
        session.PhaseStartMs = ms;
    if (!knownTask(task))
        return;
    std::int64_t PhaseMarks::*const starts[] = {
        &PhaseMarks::captionStartMs, &PhaseMarks::exposureStartMs, &PhaseMarks::answerStartMs};
    session.Phases[task - 1].*starts[at(phase)] = ms;
}

void recordAnswerEnd(SessionRecord& session, std::int64_t us) {
    session.NowMs = msOfUs(us);
    const int task = session.CurrentTask;
    if (!knownTask(task))
        return;
    PhaseMarks& marks = session.Phases[task - 1];
    marks.answerEndMs = session.NowMs;
    marks.answerEndUs = us;
    const std::int64_t periodMs = marks.answerPeriodMs();
    session.AnswerTimes[task] = periodMs >= 0
                                    ? static_cast<double>(periodMs) / 1000.0
                                    : durationSeconds(session.PhaseStartMs, session.NowMs);
}

} // namespace vzp
