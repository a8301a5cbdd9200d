// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

namespace vzp {

// The window's single interval timer. Switching it off and on, or changing the interval,
// starts a full new interval; assigning the state or interval it already has changes nothing.
class IntervalTimer {
public:
    virtual ~IntervalTimer() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    // The tick's handler; set once by the window.
    virtual void setOnTimeout(std::function<void()> handler) = 0;
    // Called shortly before a tick, with nothing else running until it: the window renders
    // there the screen the tick will show. A timer that cannot tell ahead never calls it.
    virtual void setOnAboutToTick(std::function<void()> handler) { static_cast<void>(handler); }
    // The running interval counts from this moment (CLOCK_MONOTONIC, microseconds): when the
    // screen it times actually reached the display. A timer without that clock ignores it.
    virtual void countFrom(std::int64_t monotonicUs) { static_cast<void>(monotonicUs); }
};

} // namespace vzp
