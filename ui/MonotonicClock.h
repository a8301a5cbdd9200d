// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one monotonic clock of the program: the screens' onsets, the timer's deadlines and the
// session's durations are all read on it, so a session's milliseconds and its onsets' microseconds
// never need converting between clocks.

#include "SessionClock.h"

#include <cstdint>

namespace vzp {

class MonotonicClock {
public:
    // CLOCK_MONOTONIC on Linux, the performance counter on Windows: the clocks the display's
    // own timestamps (X Present, the compositor's refresh) are on.
    static std::int64_t nowUs();
    // The millisecond the microsecond reading falls in.
    static std::int64_t nowMs() { return msOfUs(nowUs()); }
};

} // namespace vzp
