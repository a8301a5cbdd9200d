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
    // A restart from the tick's own handler counts from the tick, not from however far the
    // handler has got: its work must not lengthen the next period. A handler held up for long
    // (a dialog) restarts from the present.
    const Clock::time_point now = Clock::now();
    const Clock::time_point from = m_inTick && now - m_tickMoment < Lead ? m_tickMoment : now;
    m_deadline = from + std::chrono::milliseconds(m_interval);
    startSystemTimer();
}

void PreciseTimer::startSystemTimer() {
    const auto wake =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now() - Lead);
    m_timer.start(std::max<int>(0, static_cast<int>(wake.count())));
}

void PreciseTimer::onWake() {
    if (!m_enabled)
        return;
    // Nothing else runs from here to the tick, so what is rendered now is what the tick shows.
    if (m_aboutToTick)
        m_aboutToTick();
    if (!m_enabled)
        return;
    while (Clock::now() < m_deadline)
        std::this_thread::yield();
    m_tickMoment = m_deadline;
    m_inTick = true;
    if (m_handler)
        m_handler();
    m_inTick = false;
    // A repeating timer: the next interval counts from this tick, not from the late wake.
    if (m_enabled && !m_timer.isActive()) {
        m_deadline = m_tickMoment + std::chrono::milliseconds(m_interval);
        startSystemTimer();
    }
}

} // namespace vzp
