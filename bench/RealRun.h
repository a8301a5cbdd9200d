// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Analysis.h"
#include "FormFakes.h"
#include "PreciseTimer.h"
#include "RecordingDesktopServices.h"
#include "ResultsStore.h"
#include "Session.h"
#include "SystemClock.h"
#include "seams/IntervalTimer.h"

#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace vzp {
class TForm1;
}

namespace vzp::bench {

// Passes everything to the real timer; after each tick it lets the benchmark act as the subject.
class TickObserver final : public IntervalTimer {
public:
    explicit TickObserver(IntervalTimer& inner)
        : m_inner(inner) {}
    void setEnabled(bool enabled) override { m_inner.setEnabled(enabled); }
    bool enabled() const override { return m_inner.enabled(); }
    void setInterval(int ms) override { m_inner.setInterval(ms); }
    int interval() const override { return m_inner.interval(); }
    void setOnTimeout(std::function<void()> handler) override;
    void setOnAboutToTick(std::function<void()> handler) override {
        m_inner.setOnAboutToTick(std::move(handler));
    }
    void countFrom(std::int64_t monotonicUs) override { m_inner.countFrom(monotonicUs); }
    // Called after each tick's handler with the moment the handler was entered.
    void setAfterTick(std::function<void(std::int64_t)> after) { m_after = std::move(after); }

private:
    IntervalTimer& m_inner;
    std::function<void(std::int64_t)> m_after;
};

// Whole sessions of the real window on the real timer and clock: sign-in, registration, F1,
// five tasks whose answer periods the subject ends with Enter after a short while.
class RealRun {
public:
    // copy: the backing-store copy even where the server has Present, as VZP_PRESENTER=copy.
    RealRun(int sessions, bool copy);
    ~RealRun();

    void run();
    const std::vector<PhaseSample>& captions() const { return m_captions; }
    const std::vector<PhaseSample>& exposures() const { return m_exposures; }
    // What the program itself recorded of each task, in the same order.
    const std::vector<PhaseMarks>& recorded() const { return m_recorded; }
    // Whether the screens went up through Present (else the backing-store copy).
    bool presented() const { return m_presented; }
    // Screens shown at a tick that the widgets, repainting themselves afterwards, drew alike.
    int screensChecked() const { return m_checked; }
    int screensMatching() const { return m_matching; }

private:
    void runSession();

    int m_sessions = 0;
    bool m_copy = false;
    test::RecordingDesktopServices m_desktop;
    test::FixedOperator m_operator;
    test::RecordingPrompts m_prompts;
    // The real store, so that the writes after every answer period are part of what is timed.
    QTemporaryDir m_resultsDir;
    std::unique_ptr<ResultsStore> m_results;
    SystemClock m_clock;
    std::unique_ptr<PreciseTimer> m_timer;
    std::unique_ptr<TickObserver> m_ticks;
    std::unique_ptr<TForm1> m_form;
    std::vector<PhaseSample> m_captions;
    std::vector<PhaseSample> m_exposures;
    std::vector<PhaseMarks> m_recorded;
    bool m_presented = false;
    int m_checked = 0;
    int m_matching = 0;
};

} // namespace vzp::bench
