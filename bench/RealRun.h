// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Analysis.h"
#include "FormFakes.h"
#include "PreciseTimer.h"
#include "RecordingDesktopServices.h"
#include "ResultsStore.h"
#include "ScreenCheck.h"
#include "Session.h"
#include "SystemClock.h"
#include "ports/IntervalTimer.h"

#include <QTemporaryDir>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vzp {
class TForm1;
}

class QWidget;

namespace vzp::bench {

class DamageWatcher;

// The screens checked whole: each onset's, once it has settled, and the answer row again once
// the subject has typed.
enum class ScreenKind { Caption, Numbers, AnswerRow, Typed };
constexpr std::array<const char*, 4> ScreenKindNames{"caption", "numbers", "answer row",
                                                     "typed digits"};

struct ScreenTally {
    std::array<int, 4> checked{};
    std::array<int, 4> whole{};
    int largestDiffering = 0;
};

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
    // The observer reads the screens back; those not whole are written into failures (none
    // where it is empty).
    RealRun(int sessions, bool copy, DamageWatcher& observer, std::string failures);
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
    // Each screen as the observer read it back against the widgets' own render of it.
    const ScreenTally& screens() const { return m_screens; }
    // When the observer read the screen back, CLOCK_MONOTONIC ns from asking to the answer:
    // the server's own work, which delays whatever else falls due on it meanwhile.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& readBacks() const {
        return m_readBacks;
    }

private:
    void runSession(int session);
    // due: when the check was asked for, CLOCK_MONOTONIC ns; waited: ms the window held.
    void checkWhole(QWidget& form, ScreenKind kind, int session, int task, std::int64_t due,
                    int waited = 0);

    int m_sessions = 0;
    bool m_copy = false;
    DamageWatcher& m_observer;
    std::string m_failures;
    int m_written = 0;
    ScreenTally m_screens;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_readBacks;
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
