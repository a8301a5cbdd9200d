// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionClock.h"

class QDateTime;

namespace vzp {

// The real clocks: steady milliseconds for durations, local time for the protocol's labels.
class SystemClock final : public SessionClock {
public:
    std::int64_t nowMs() const override;
    std::int64_t nowUs() const override;
    WallTime wallNow() const override;
};

// The local calendar time of a moment, with its offset from UTC.
WallTime wallTimeOf(const QDateTime& moment);

} // namespace vzp
