// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>

namespace vzp {

// What the precise timer waits with: the monotonic clock, an early wake handed to the timer's
// thread, and an exact wait for the last stretch. The program's comes from the system it runs
// on; tests give one that moves on command.
class WakeSource {
public:
    virtual ~WakeSource() = default;
    virtual std::int64_t nowUs() const = 0; // the monotonic clock the onsets are read on
    // How long before the deadline the wake comes: room for the wake's own delay and for
    // rendering the next screen ahead.
    virtual std::int64_t leadUs() const = 0;
    // The wake handler runs on the timer's thread at about that moment; a new call replaces
    // the last.
    virtual void wakeAt(std::int64_t monotonicUs) = 0;
    virtual void cancel() = 0;
    // Returns at that moment, as exactly as the system allows.
    virtual void waitUntil(std::int64_t monotonicUs) = 0;
    // The tick's urgent work is done.
    virtual void tickDone() {}
    virtual void setOnWake(std::function<void()> handler) = 0;
};

} // namespace vzp
