// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreciseTimer.h"

#include <thread>

namespace vzp {

PreciseTimer::PreciseTimer(QObject* parent)
    : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PreciseTimer::onWake);
}

void PreciseTimer::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        arm();
    else
        m_timer.stop();
}

void PreciseTimer::setInterval(int ms) {
    if (ms == m_interval)
        return;
    m_interval = ms;
    if (m_enabled)
        arm();
}

void PreciseTimer::arm() {
    m_deadline = Clock::now() + std::chrono::milliseconds(m_interval);
    const auto early = std::chrono::milliseconds(m_interval) - Lead;
    m_timer.start(std::max<int>(
        0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(early).count())));
}

void PreciseTimer::onWake() {
    if (!m_enabled)
        return;
    while (Clock::now() < m_deadline)
        std::this_thread::yield();
    // A repeating timer: the next interval counts from this deadline, not from the late wake.
    const Clock::time_point fired = m_deadline;
    if (m_handler)
        m_handler();
    if (m_enabled && !m_timer.isActive()) {
        m_deadline = fired + std::chrono::milliseconds(m_interval);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now() - Lead);
        m_timer.start(std::max<int>(0, static_cast<int>(left.count())));
    }
}

} // namespace vzp
