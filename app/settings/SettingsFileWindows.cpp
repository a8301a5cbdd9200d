// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file on Windows: Qt's look at the name, and owner-only permissions once written.
#include "SettingsFileOs.h"

#include <QFileInfo>

namespace vzp::settingsfile {

Lookup lookUp(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile())
        return {Presence::RegularFile};
    if (info.exists() || info.isSymLink())
        return {Presence::OtherKind};
    return {Presence::Absent};
}

Reservation reservePrivateFile(const QString& path) {
    Q_UNUSED(path);
    return Reservation::AfterWriting;
}

} // namespace vzp::settingsfile
