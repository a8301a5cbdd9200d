// SPDX-License-Identifier: GPL-3.0-or-later
// libpq's socket waited on with poll(2); the password file in the home folder.
#include "PostgresSocket.h"

#include <cerrno>
#include <poll.h>

namespace vzp::db {

bool waitForSocket(int socket, bool forWrite, int timeoutMs) {
    pollfd fd{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

QString passwordFilePlace() {
    return QStringLiteral("~/.pgpass");
}

} // namespace vzp::db
