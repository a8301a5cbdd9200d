// SPDX-License-Identifier: GPL-3.0-or-later
// How many rounds the timing check runs, and the marks it collects from each.
#include "TimingRounds.h"

#include <QTimer>
#include <utility>

namespace vzp {

void TimingRounds::start(TimingCheckRun run) {
    m_run = std::move(run);
    m_marks.clear();
}

bool TimingRounds::complete(int tasksShown) const {
    // Stored marks cover finished rounds only, so the current round's tasks are added: with 7
    // cycles, 5 stored and 2 shown end it.
    return m_run && int(m_marks.size()) + tasksShown >= m_run->cycles;
}

void TimingRounds::answerRowUp(std::function<void()> end) {
    if (!m_run)
        return;
    // With this as context, the pending call is dropped if the object is destroyed first.
    QTimer::singleShot(m_run->answerMs, this, [this, end = std::move(end)] {
        if (m_run)
            end();
    });
}

bool TimingRounds::roundFinished(const SessionRecord& session) {
    if (!m_run)
        return false;
    for (int t = 0; t < session.CurrentTask && int(m_marks.size()) < m_run->cycles; ++t)
        m_marks.push_back(session.Phases[t]);
    if (int(m_marks.size()) < m_run->cycles)
        return true;
    // Moved out first, the callback outlives the reset, and running() is already false when it is
    // called.
    const auto done = std::move(m_run->done);
    m_run.reset();
    if (done)
        done(m_marks);
    return false;
}

} // namespace vzp
