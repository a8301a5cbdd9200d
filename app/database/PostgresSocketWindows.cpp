// SPDX-License-Identifier: GPL-3.0-or-later
// libpq's socket waited on with WSAPoll; the password file in the user's roaming profile.
#include "PostgresSocket.h"

#include <winsock2.h>

namespace vzp::db {

bool waitForSocket(int socket, bool forWrite, int timeoutMs) {
    WSAPOLLFD fd{};
    fd.fd = static_cast<SOCKET>(socket);
    fd.events = forWrite ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&fd, 1, static_cast<INT>(timeoutMs)) > 0;
}

QString passwordFilePlace() {
    return QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf");
}

} // namespace vzp::db
