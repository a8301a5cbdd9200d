// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>

namespace vzp::bench {

// A pixel differs when one of its channels is further off than this: the server and the
// widgets draw with the same raster engine, so only rounding should differ.
constexpr int ChannelTolerance = 8;
// A screen is whole with at most this many differing pixels (anti-aliased edges).
constexpr int DifferingAllowed = 32;

struct ScreenComparison {
    bool whole = false;
    int differing = 0;      // pixels beyond the channel tolerance
    int largestChannel = 0; // the largest channel difference seen
    QImage diff;            // the differing pixels in red over a dimmed expected screen
};

// What the screen showed against what the widgets render for the same state; different sizes
// are never whole.
ScreenComparison compareScreens(const QImage& shown, const QImage& expected);

// Writes NAME-shown.png, NAME-expected.png and NAME-diff.png into the folder.
void writeScreens(const QString& folder, const QString& name, const QImage& shown,
                  const QImage& expected, const QImage& diff);

} // namespace vzp::bench
