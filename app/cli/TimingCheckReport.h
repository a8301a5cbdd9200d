// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Session.h"
#include "SessionClock.h"

#include <QString>
#include <vector>

namespace vzp {

// What the report says about where the check ran.
struct TimingCheckSetup {
    QString version;
    WallTime when;
    int cycles = 0;
    QString presenter;      // how the screens reached the display
    QString presenterNote;  // why not better, where it could not be
    double presenterHz = 0; // the rate the presenter worked to; 0: none
    double modeHz = 0;      // the display mode's, as the system reports it
    QString screenName;
    QString screenMaker;
    int widthPx = 0; // the screen in device pixels
    int heightPx = 0;
    double scale = 1;
    QString photodiode; // the corner; empty: none
};

// The report an operator sends back: the setup, each phase's recorded durations over the
// cycles (minimum, median, maximum, frames, how many were more than a refresh off) and every
// cycle's own figures as a session's raw data holds them.
QString timingCheckReport(const TimingCheckSetup& setup, const std::vector<PhaseMarks>& cycles);

// The report's file name, from when it was made: timing-check_YYYY-MM-DD_HH-MM-SS.txt.
QString timingCheckFileName(const WallTime& when);

} // namespace vzp
