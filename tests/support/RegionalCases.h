// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Plain C++ on purpose: the engine's tests, which link no Qt, use it as well.
#include "RegionalSettings.h"

namespace vzp::test {

// A Russian Windows: comma, dd.MM.yyyy, 24 hours with leading zero.
inline RegionalSettings russianSettings() {
    RegionalSettings r;
    r.decimalSymbol = ",";
    r.shortDatePattern = "dd.MM.yyyy";
    r.timeSeparator = ":";
    r.twelveHour = false;
    r.hourLeadingZero = true;
    return r;
}

// A US Windows: point, M/d/yyyy, 12 hours without leading zero, the designator after the time.
inline RegionalSettings americanSettings() {
    RegionalSettings r;
    r.decimalSymbol = ".";
    r.shortDatePattern = "M/d/yyyy";
    r.timeSeparator = ":";
    r.twelveHour = true;
    r.amDesignator = "AM";
    r.pmDesignator = "PM";
    r.designatorBeforeTime = false;
    r.hourLeadingZero = false;
    return r;
}

} // namespace vzp::test
