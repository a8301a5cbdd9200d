// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/IntervalTimer.h"
#include "ports/WakeSource.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

namespace vzp {

// The production timer. The durations are the measurement, so it wakes well before the
// deadline, lets the window render the screen the tick will show, and waits out the rest to
// the microsecond. A period counts from its tick, or from when its screen reached the display,
// never from however far a handler has got.
class PreciseTimer final : public QObject, public IntervalTimer {
    Q_OBJECT
public:
    // The program waits on the system's timing thread (app/platform), tests on a fake.
    explicit PreciseTimer(std::unique_ptr<WakeSource> source, QObject* parent = nullptr);
    ~PreciseTimer() override;

    void setEnabled(bool enabled) override;
    bool enabled() const override { return m_enabled; }
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setOnTimeout(std::function<void()> handler) override { m_handler = std::move(handler); }
    void setOnAboutToTick(std::function<void()> handler) override {
        m_aboutToTick = std::move(handler);
    }
    void countFrom(std::int64_t monotonicUs) override;

    // The next tick's moment, CLOCK_MONOTONIC microseconds.
    std::int64_t deadlineUs() const { return m_deadline; }

    // How early the wake comes before the tick.
    std::int64_t leadUs() const { return m_source->leadUs(); }

private:
    void arm(std::int64_t fromUs);
    void schedule();
    void onWake();

    std::unique_ptr<WakeSource> m_source;
    std::function<void()> m_handler;
    std::function<void()> m_aboutToTick;
    std::int64_t m_deadline = 0;
    // While the handler runs: the moment of its tick, from which a restart counts.
    std::int64_t m_tick = 0;
    bool m_inTick = false;
    bool m_rearmed = false;
    int m_interval = 1000;
    bool m_enabled = false;
};

} // namespace vzp
