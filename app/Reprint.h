// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Protocol.h"
#include "RegionalSettings.h"
#include "ResultsCsv.h"

#include <QString>
#include <QTextStream>

namespace vzp {

// The 33 protocol lines made again from a session's raw data.
ProtocolLines protocolOf(const csv::RawSession& session, const RegionalSettings& regional);

// Prints the protocol of a raw data file, one line each. A file that cannot be read, or is not
// such a file, gives a message naming it and the line, and exit code 2.
int reprint(const QString& csvPath, const RegionalSettings& regional, QTextStream& out,
            QTextStream& err);

} // namespace vzp
