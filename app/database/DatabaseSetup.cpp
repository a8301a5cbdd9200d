// SPDX-License-Identifier: GPL-3.0-or-later
// From the settings' connection string and timeout to a sender, or to the reason none can send.
#include "DatabaseSetup.h"

#include "AppSettings.h"
#include "PostgresLink.h"

namespace vzp::db {

std::unique_ptr<DatabaseSender> senderFromSettings(const AppSettings& settings,
                                                   const QString& folder) {
    const QString conninfo = settings.databaseConnection();
    if (conninfo.isEmpty())
        return nullptr;
    const std::chrono::milliseconds timeout =
        std::chrono::seconds(settings.databaseTimeoutSeconds());
    const Result<> usable = checkConnectionString(conninfo);
    return std::make_unique<DatabaseSender>(
        folder,
        [conninfo, timeout]() -> std::unique_ptr<DatabaseLink> {
            return std::make_unique<PostgresLink>(conninfo, timeout);
        },
        usable ? QString() : usable.failure());
}

} // namespace vzp::db
