// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionClock.h"

#include <cstdint>

namespace vzp::test {

// A clock that moves only when told; the wall time advances with it.
class FakeClock final : public SessionClock {
public:
    explicit FakeClock(WallTime start = {2026, 12, 22, 10, 15, 30, 0, 3 * 3600})
        : m_start(start) {}

    std::int64_t nowMs() const override { return m_ms; }
    WallTime wallNow() const override {
        WallTime t = m_start;
        std::int64_t total = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond +
                             (m_ms - m_originMs);
        t.millisecond = static_cast<int>(total % 1000);
        total /= 1000;
        t.second = static_cast<int>(total % 60);
        total /= 60;
        t.minute = static_cast<int>(total % 60);
        t.hour = static_cast<int>((total / 60) % 24); // tests stay within one day
        return t;
    }

    void advance(std::int64_t ms) { m_ms += ms; }
    void setWall(WallTime start) {
        m_start = start;
        m_originMs = m_ms;
    }

private:
    WallTime m_start;
    std::int64_t m_ms = 1'000'000;
    std::int64_t m_originMs = 1'000'000;
};

} // namespace vzp::test
