// SPDX-License-Identifier: GPL-3.0-or-later
// The compositor's refresh period and last refresh, from DwmGetCompositionTimingInfo.
#include "DwmRefreshSource.h"

#include <windows.h>
// After windows.h.
#include <dwmapi.h>

namespace vzp {

namespace {

// Outside this a report is taken for a fault rather than a display.
constexpr double LowestHz = 20;
constexpr double HighestHz = 1000;
// Sleeps end up to a timer period late (1 ms while the test runs): the rest is spun.
constexpr std::int64_t SpinUs = 2000;

} // namespace

DwmRefreshSource::DwmRefreshSource() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_perSecond = frequency.QuadPart;
}

std::optional<CompositorGrid> DwmRefreshSource::grid(QString& why) {
    DWM_TIMING_INFO info{};
    info.cbSize = sizeof info;
    const HRESULT result = DwmGetCompositionTimingInfo(nullptr, &info);
    if (FAILED(result)) {
        why = QStringLiteral("DwmGetCompositionTimingInfo failed (0x%1)")
                  .arg(static_cast<unsigned long>(result), 8, 16, QLatin1Char('0'));
        return std::nullopt;
    }
    const CompositorGrid grid{static_cast<std::int64_t>(info.qpcVBlank),
                              static_cast<std::int64_t>(info.qpcRefreshPeriod), m_perSecond};
    if (!grid.valid() || grid.rateHz() < LowestHz || grid.rateHz() > HighestHz) {
        why = QStringLiteral("the compositor reports no usable refresh period (%1 ticks of %2 a "
                             "second)")
                  .arg(grid.periodTicks)
                  .arg(m_perSecond);
        return std::nullopt;
    }
    why.clear();
    return grid;
}

std::int64_t DwmRefreshSource::nowTicks() const {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void DwmRefreshSource::waitUntil(std::int64_t ticks) {
    const std::int64_t spinTicks = SpinUs * m_perSecond / 1'000'000;
    while (ticks - nowTicks() > spinTicks)
        Sleep(1);
    while (nowTicks() < ticks)
        YieldProcessor();
}

void DwmRefreshSource::copied() {
    GdiFlush();
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
}

} // namespace vzp
