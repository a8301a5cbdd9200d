// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemClock.h"

#include <QDateTime>
#include <chrono>

namespace vzp {

std::int64_t SystemClock::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
