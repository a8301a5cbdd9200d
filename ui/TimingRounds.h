// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The timing check's rounds: the test's screens without a subject, five tasks a round, each
// answer row ended as Enter ends it, answerMs after it went up, until the cycles asked for have
// run. Nothing is saved; `done` gets each cycle's marks once all have run.

#include "Session.h"

#include <QObject>
#include <functional>
#include <optional>
#include <vector>

namespace vzp {

struct TimingCheckRun {
    int cycles = 10;
    int answerMs = 1000;
    std::function<void(const std::vector<PhaseMarks>&)> done;
};

class TimingRounds final : public QObject {
    Q_OBJECT
public:
    void start(TimingCheckRun run);
    bool running() const { return m_run.has_value(); }
    // Whether the cycles asked for have all been shown, with those of the round that runs.
    bool complete(int tasksShown) const;
    // The answer row is up: `end` ends it answerMs later, should the check still run.
    void answerRowUp(std::function<void()> end);
    // A round is over with the marks of its tasks: true where another is to run; after the
    // last, `done` has had every cycle's marks.
    bool roundFinished(const SessionRecord& session);

private:
    std::optional<TimingCheckRun> m_run;
    std::vector<PhaseMarks> m_marks;
};

} // namespace vzp
