// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "IntervalTimer.h"

#include <functional>
#include <utility>

namespace vzp::test {

// Never fires by itself: a test ticks it by hand. Counts the restarts that a real timer would
// make (a full new interval), so tests can see when a period was started anew.
class FakeTimer final : public IntervalTimer {
public:
    void setEnabled(bool enabled) override {
        if (enabled == m_enabled)
            return;
        m_enabled = enabled;
        if (enabled)
            ++m_starts;
    }
    bool enabled() const override { return m_enabled; }
    void setInterval(int ms) override {
        if (ms == m_interval)
            return;
        m_interval = ms;
        if (m_enabled)
            ++m_starts;
    }
    int interval() const override { return m_interval; }
    void setOnTimeout(std::function<void()> handler) override { m_handler = std::move(handler); }

    // What the event loop does when the interval has run out.
    void fire() {
        if (m_enabled && m_handler)
            m_handler();
    }
    int starts() const { return m_starts; }

private:
    std::function<void()> m_handler;
    bool m_enabled = false;
    int m_interval = 1000;
    int m_starts = 0;
};

} // namespace vzp::test
