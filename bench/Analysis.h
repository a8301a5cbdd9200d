// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DamageWatcher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vzp::bench {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool intersects(const DamageEvent& e) const {
        return e.x < x + width && x < e.x + e.width && e.y < y + height && y < e.y + e.height;
    }
};

// A screen change the program asked for: when its handler ran, and where it must show.
struct Change {
    std::int64_t markNs = 0;
    std::vector<Rect> area;
};

// A phase on screen runs from one change to the next.
struct PhaseSample {
    Change start;
    Change end;
    int nominalMs = 0;
};

// When the change reached the screen: the first damaged rectangle that touches its area, in
// the repaint that follows its handler. The window opens a little before the mark, since a
// change painted inside its handler can reach the server before the mark is taken.
std::optional<std::int64_t> onScreen(const std::vector<DamageEvent>& events, const Change& change);

// One phase as it showed: when it began on screen against its handler, and when the next
// change touched its area from half its nominal length on.
struct Measured {
    bool seen = false;
    double error = 0;        // on-screen duration minus nominal, ms
    double startLatency = 0; // handler to screen, ms
    double endLatency = 0;
    std::int64_t startNs = 0; // on screen, as the observer saw it
    std::int64_t endNs = 0;
};

Measured measure(const std::vector<DamageEvent>& events, const PhaseSample& phase);

struct Summary {
    std::size_t count = 0;
    std::size_t missed = 0; // changes that never showed
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double medianAbs = 0;
    double p99Abs = 0;
    double startLatency = 0; // median, handler to screen, ms
    double endLatency = 0;
};

Summary summarize(const std::vector<DamageEvent>& events, const std::vector<PhaseSample>& phases);

// Nearest rank: the smallest value that at least q of the sample does not exceed.
double quantile(std::vector<double> values, double q);

} // namespace vzp::bench
