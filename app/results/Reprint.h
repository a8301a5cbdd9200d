// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"
#include "RegionalSettings.h"

#include <QString>
#include <QTextStream>

namespace vzp {

// Prints the protocol of a raw data file, one line each. Anything but a regular file is refused
// unread. A file that cannot be read, is not such a file or holds values the program cannot have
// written gives a message naming it and the line, and exit code 2.
int reprint(const QString& csvPath, const RegionalSettings& regional, QTextStream& out,
            QTextStream& err);

} // namespace vzp
