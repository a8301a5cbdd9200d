// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>

namespace vzp {

// What the protocol takes from the user's regional settings; filled by the caller.
struct RegionalSettings {
    std::string decimalSymbol = ".";
    // Tokens d, dd, M, MM, MMM, MMMM, yy, yyyy; any other character is copied, text in ''
    // quotes verbatim, and a doubled '' stands for one quote.
    std::string shortDatePattern = "dd.MM.yyyy";
    // The month's name for MMM (abbreviated) and MMMM (full), January first; a month without
    // a name prints as MM does.
    std::array<std::string, 12> shortMonthNames{};
    std::array<std::string, 12> longMonthNames{};
    std::string timeSeparator = ":";
    bool twelveHour = false;
    std::string amDesignator = "AM";
    std::string pmDesignator = "PM"; // an empty designator is left out with its blank
    bool designatorBeforeTime = false;
    bool hourLeadingZero = true;
};

} // namespace vzp
