// SPDX-License-Identifier: GPL-3.0-or-later
// When each change the program asked for reached the screen, and how long its phase stayed.
#include "Analysis.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace vzp::bench {

namespace {

constexpr std::int64_t SlackBeforeNs = 5'000'000;
constexpr std::int64_t SearchNs = 400'000'000;

double toMs(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

} // namespace

namespace {

std::optional<std::int64_t> firstIn(const std::vector<DamageEvent>& events, const Change& change,
                                    std::int64_t from, std::int64_t to) {
    // The server reports a copy through an irregular region as damage over the region's whole
    // bounds: the practice screen's rest, put up just before the first caption, is reported
    // over the whole test screen, timed area included. A change of the area lies within its
    // bounds.
    int left = INT_MAX;
    int top = INT_MAX;
    int right = INT_MIN;
    int bottom = INT_MIN;
    for (const Rect& r : change.area) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    auto it = std::lower_bound(events.begin(), events.end(), from,
                               [](const DamageEvent& e, std::int64_t t) { return e.ns < t; });
    for (; it != events.end() && it->ns <= to; ++it) {
        if (it->x < left || it->y < top || it->x + it->width > right || it->y + it->height > bottom)
            continue;
        for (const Rect& r : change.area)
            if (r.intersects(*it))
                return it->ns;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> onScreen(const std::vector<DamageEvent>& events, const Change& change) {
    return firstIn(events, change, change.markNs - SlackBeforeNs, change.markNs + SearchNs);
}

double quantile(std::vector<double> values, double q) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

Measured measure(const std::vector<DamageEvent>& events, const PhaseSample& phase) {
    const auto start = onScreen(events, phase.start);
    if (!start)
        return {};
    // The end is looked for from half the phase on, not from its handler: a screen queued for
    // its refresh goes up whenever its handler runs, early or late.
    const std::int64_t halfNs = std::int64_t{phase.nominalMs} * 500'000;
    const auto end = firstIn(events, phase.end, *start + halfNs, *start + 3 * halfNs + SearchNs);
    if (!start || !end)
        return {};
    return {true,
            toMs(*end - *start) - phase.nominalMs,
            toMs(*start - phase.start.markNs),
            toMs(*end - phase.end.markNs),
            *start,
            *end};
}

Summary summarize(const std::vector<DamageEvent>& events, const std::vector<PhaseSample>& phases) {
    Summary s;
    std::vector<double> errors;
    std::vector<double> magnitudes;
    std::vector<double> startLatencies;
    std::vector<double> endLatencies;
    for (const PhaseSample& phase : phases) {
        const Measured m = measure(events, phase);
        if (!m.seen) {
            ++s.missed;
            continue;
        }
        errors.push_back(m.error);
        magnitudes.push_back(std::abs(m.error));
        startLatencies.push_back(m.startLatency);
        endLatencies.push_back(m.endLatency);
    }
    s.count = errors.size();
    if (errors.empty())
        return s;
    s.min = *std::min_element(errors.begin(), errors.end());
    s.max = *std::max_element(errors.begin(), errors.end());
    s.median = quantile(errors, 0.5);
    s.p99 = quantile(errors, 0.99);
    s.medianAbs = quantile(magnitudes, 0.5);
    s.p99Abs = quantile(magnitudes, 0.99);
    s.startLatency = quantile(startLatencies, 0.5);
    s.endLatency = quantile(endLatencies, 0.5);
    return s;
}

} // namespace vzp::bench
