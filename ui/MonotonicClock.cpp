// SPDX-License-Identifier: GPL-3.0-or-later
// Read through Qt's precise deadline clock, which is the system's own monotonic clock.
#include "MonotonicClock.h"

#include <QDeadlineTimer>

namespace vzp {

std::int64_t MonotonicClock::nowUs() {
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs() / 1000;
}

} // namespace vzp
