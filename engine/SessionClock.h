// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace vzp {

// Local calendar time, as the protocol prints it.
struct WallTime {
    int year = 2000;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int utcOffsetSeconds = 0; // for the raw data file's ISO 8601 stamps
    bool operator==(const WallTime&) const = default;
};

// Durations come from a monotonic millisecond clock, so a session across midnight (or a clock
// change) still gives positive durations; the wall clock only labels the protocol.
class SessionClock {
public:
    virtual ~SessionClock() = default;
    virtual std::int64_t nowMs() const = 0;
    // The same clock in microseconds: the one the display's onsets are read on.
    virtual std::int64_t nowUs() const { return nowMs() * 1000; }
    virtual WallTime wallNow() const = 0;
};

// The millisecond reading a microsecond one falls in.
constexpr std::int64_t msOfUs(std::int64_t us) {
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

// A microsecond difference as whole milliseconds, halves away from zero: rounded once.
constexpr std::int64_t roundedMs(std::int64_t us) {
    return us >= 0 ? (us + 500) / 1000 : -((-us + 500) / 1000);
}

// Seconds between two readings, keeping millisecond resolution.
constexpr double durationSeconds(std::int64_t earlierMs, std::int64_t laterMs) {
    return static_cast<double>(laterMs - earlierMs) / 1000.0;
}

} // namespace vzp
