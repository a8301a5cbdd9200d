// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionClock.h"

class QDateTime;

namespace vzp {

// The real clocks: steady milliseconds for durations, local time for the protocol's labels.
class SystemClock final : public SessionClock {
public:
    std::int64_t nowMs() const override;
    WallTime wallNow() const override;
};

WallTime toWallTime(const QDateTime& local);

} // namespace vzp
