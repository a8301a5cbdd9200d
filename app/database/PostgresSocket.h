// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What PostgresLink asks of the system: one implementation per system (PostgresSocketPosix.cpp,
// PostgresSocketWindows.cpp), the build compiles only its own.

#include <QString>

namespace vzp::db {

// Waits until libpq's socket can be read (or written), at most `timeoutMs`; false when it
// cannot in that time.
bool waitForSocket(int socket, bool forWrite, int timeoutMs);

// Where libpq reads the password file, as the operator would write it.
QString passwordFilePlace();

} // namespace vzp::db
