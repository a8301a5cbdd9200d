// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IntervalTimer.h"

#include <QObject>
#include <QTimer>
#include <chrono>

namespace vzp {

// The production timer. The durations are the measurement, so it wakes well before the
// deadline on a precise system timer, lets the window render the screen the tick will show,
// and waits out the rest on the monotonic clock.
class PreciseTimer final : public QObject, public IntervalTimer {
    Q_OBJECT
public:
    explicit PreciseTimer(QObject* parent = nullptr);

    void setEnabled(bool enabled) override;
    bool enabled() const override { return m_enabled; }
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setOnTimeout(std::function<void()> handler) override { m_handler = std::move(handler); }
    void setOnAboutToTick(std::function<void()> handler) override {
        m_aboutToTick = std::move(handler);
    }

    // How early the system timer is armed: room for its wake-up jitter and for rendering the
    // next screen ahead.
    static constexpr std::chrono::microseconds Lead{10000};

private:
    using Clock = std::chrono::steady_clock;

    void arm();
    void startSystemTimer();
    void onWake();

    QTimer m_timer;
    std::function<void()> m_handler;
    std::function<void()> m_aboutToTick;
    Clock::time_point m_deadline;
    // While the handler runs: the moment of its tick, from which a restart counts.
    Clock::time_point m_tickMoment;
    bool m_inTick = false;
    int m_interval = 1000;
    bool m_enabled = false;
};

} // namespace vzp
