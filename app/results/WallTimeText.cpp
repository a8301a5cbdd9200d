// SPDX-License-Identifier: GPL-3.0-or-later
// Moments written digit by digit, independent of the locale.
#include "WallTimeText.h"

#include <cstdlib>

namespace vzp {

namespace {

QString padded(int value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QChar(u'0'));
}

QString dateAndTime(const WallTime& t, QChar beforeTime, QChar timeSeparator) {
    return padded(t.year, 4) + u'-' + padded(t.month, 2) + u'-' + padded(t.day, 2) + beforeTime +
           padded(t.hour, 2) + timeSeparator + padded(t.minute, 2) + timeSeparator +
           padded(t.second, 2);
}

} // namespace

QString isoTime(const WallTime& time) {
    const int offset = std::abs(time.utcOffsetSeconds);
    return dateAndTime(time, u'T', u':') + u'.' + padded(time.millisecond, 3) +
           (time.utcOffsetSeconds < 0 ? u'-' : u'+') + padded(offset / 3600, 2) + u':' +
           padded(offset % 3600 / 60, 2);
}

QString fileNameStamp(const WallTime& time) {
    // No colon: Windows refuses it in a file name.
    return dateAndTime(time, u'_', u'-');
}

} // namespace vzp
