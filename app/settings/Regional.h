// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RegionalSettings.h"

#include <QLocale>

namespace vzp {

// The protocol's regional settings, all of them from Qt's locale data: the short date exactly as
// the locale writes it, month names included (under the C locale "5 Mar 2026"). A weekday name
// is left out with the separator after it.
RegionalSettings regionalSettingsOf(const QLocale& locale);
inline RegionalSettings systemRegionalSettings() {
    return regionalSettingsOf(QLocale::system());
}

} // namespace vzp
