// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RegionalSettings.h"
#include "SessionClock.h"
#include "SystemClock.h" // wallTimeOf

#include <QDateTime>
#include <QLocale>

namespace vzp {

// The protocol's regional settings as the locale gives them. Day and month names, which the
// protocol's date cannot print, become numbers.
RegionalSettings regionalSettingsOf(const QLocale& locale);
inline RegionalSettings systemRegionalSettings() {
    return regionalSettingsOf(QLocale::system());
}

} // namespace vzp
