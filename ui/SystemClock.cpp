// SPDX-License-Identifier: GPL-3.0-or-later
// The real clocks read: steady time for durations, local time with its UTC offset.
#include "SystemClock.h"

#include "MonotonicClock.h"

#include <QDateTime>

namespace vzp {

// The presenter's clock: the session's durations and the screens' onsets are one clock.
std::int64_t SystemClock::nowUs() const {
    return MonotonicClock::nowUs();
}

std::int64_t SystemClock::nowMs() const {
    return MonotonicClock::nowMs();
}

WallTime SystemClock::wallNow() const {
    return wallTimeOf(QDateTime::currentDateTime());
}

WallTime wallTimeOf(const QDateTime& moment) {
    const QDateTime local = moment.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return {d.year(),   d.month(),  d.day(),  t.hour(),
            t.minute(), t.second(), t.msec(), local.offsetFromUtc()};
}

} // namespace vzp
