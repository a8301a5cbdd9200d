// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports/IntervalTimer.h"

#include <functional>
#include <utility>
#include <vector>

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
    void setOnAboutToTick(std::function<void()> handler) override {
        m_aboutToTick = std::move(handler);
    }
    void countFrom(std::int64_t monotonicUs) override { m_countedFrom.push_back(monotonicUs); }

    // What the event loop does when the interval has run out.
    void fire() {
        if (m_enabled && m_handler)
            m_handler();
    }
    int starts() const { return m_starts; }
    // What a real timer does shortly before the tick.
    void aboutToTick() {
        if (m_enabled && m_aboutToTick)
            m_aboutToTick();
    }
    // Each moment a running period was told to count from.
    const std::vector<std::int64_t>& countedFrom() const { return m_countedFrom; }

private:
    std::function<void()> m_handler;
    std::function<void()> m_aboutToTick;
    std::vector<std::int64_t> m_countedFrom;
    bool m_enabled = false;
    int m_interval = 1000;
    int m_starts = 0;
};

} // namespace vzp::test
