// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IntervalTimer.h"

#include <QObject>
#include <QTimer>
#include <chrono>

namespace vzp {

// The production timer. The durations are the measurement, so it wakes a little before the
// deadline on a precise system timer and waits out the rest on the monotonic clock.
class PreciseTimer final : public QObject, public IntervalTimer {
    Q_OBJECT
public:
    explicit PreciseTimer(QObject* parent = nullptr);

    void setEnabled(bool enabled) override;
    bool enabled() const override { return m_enabled; }
    void setInterval(int ms) override;
    int interval() const override { return m_interval; }
    void setOnTimeout(std::function<void()> handler) override { m_handler = std::move(handler); }

    // How early the system timer is armed; the spin covers the event loop's wake-up jitter.
    static constexpr std::chrono::microseconds Lead{2500};

private:
    void arm();
    void onWake();

    using Clock = std::chrono::steady_clock;
    QTimer m_timer;
    std::function<void()> m_handler;
    Clock::time_point m_deadline;
    int m_interval = 1000;
    bool m_enabled = false;
};

} // namespace vzp
