// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SessionClock.h"

#include <QString>

// A moment of the user's clock as the results write it: fixed width, sorting as time goes, the
// same whatever the regional settings are.
namespace vzp {

QString isoTime(const WallTime& time);       // 2026-12-22T10:15:30.250+03:00
QString fileNameStamp(const WallTime& time); // 2026-12-22_10-15-30

} // namespace vzp
