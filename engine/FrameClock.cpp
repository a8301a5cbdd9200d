// SPDX-License-Identifier: GPL-3.0-or-later
// The display's frame clock estimated from its reports, and phases counted in its frames.
#include "FrameClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vzp {

ClockEstimate estimateClock(const std::vector<FrameTime>& reports) {
    std::vector<FrameTime> ordered;
    ordered.reserve(reports.size());
    for (const FrameTime& r : reports) {
        if (ordered.empty() || (r.msc > ordered.back().msc && r.ustUs > ordered.back().ustUs))
            ordered.push_back(r);
    }
    ClockEstimate estimate;
    if (ordered.size() < 2)
        return estimate;
    // Relative to the first report, so the sums stay well inside a double's precision.
    const FrameTime origin = ordered.front();
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (const FrameTime& r : ordered) {
        const auto x = static_cast<double>(r.msc - origin.msc);
        const auto y = static_cast<double>(r.ustUs - origin.ustUs);
        sumX += x;
        sumY += y;
        sumXX += x * x;
        sumXY += x * y;
    }
    const auto n = static_cast<double>(ordered.size());
    const double denominator = n * sumXX - sumX * sumX;
    if (denominator <= 0)
        return estimate;
    estimate.periodUs = (n * sumXY - sumX * sumY) / denominator;
    estimate.frames = ordered.back().msc - origin.msc;
    double shortest = std::numeric_limits<double>::max();
    double longest = 0;
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        if (ordered[i].msc - ordered[i - 1].msc != 1)
            continue;
        const auto interval = static_cast<double>(ordered[i].ustUs - ordered[i - 1].ustUs);
        shortest = std::min(shortest, interval);
        longest = std::max(longest, interval);
        ++estimate.intervals;
    }
    estimate.intervalSpreadUs = estimate.intervals > 0 ? longest - shortest : 0;
    return estimate;
}

bool isSteady(const ClockEstimate& estimate) {
    return estimate.periodUs > 0 && estimate.intervals >= MinSteadyIntervals &&
           estimate.intervalSpreadUs <= SteadySpreadUs;
}

bool ratesDisagree(double nominalHz, double measuredHz) {
    if (nominalHz <= 0 || measuredHz <= 0)
        return false;
    return std::abs(nominalHz - measuredHz) > RateTolerance * measuredHz;
}

std::int64_t nearestFrame(std::int64_t fromMsc, std::int64_t durationUs, double periodUs) {
    if (periodUs <= 0)
        return fromMsc + 1;
    const auto frames = static_cast<std::int64_t>(std::llround(durationUs / periodUs));
    return fromMsc + std::max<std::int64_t>(1, frames);
}

bool offNominal(std::int64_t measuredMs, int nominalMs, double refreshHz) {
    const double frameMs = 1000.0 / (refreshHz > 0 ? refreshHz : AssumedRefreshHz);
    return std::abs(static_cast<double>(measuredMs - nominalMs)) > frameMs;
}

void FrameClock::add(FrameTime report) {
    if (!m_reports.empty() &&
        (report.msc <= m_reports.back().msc || report.ustUs <= m_reports.back().ustUs))
        return;
    m_reports.push_back(report);
    while (m_reports.size() > m_capacity)
        m_reports.pop_front();
}

ClockEstimate FrameClock::estimate() const {
    return estimateClock(std::vector<FrameTime>(m_reports.begin(), m_reports.end()));
}

} // namespace vzp
