// SPDX-License-Identifier: GPL-3.0-or-later
// The display on Windows: the user's one desktop; the lock in the user's own %TEMP%.
#include "InstanceLock.h"

#include <QDir>

namespace vzp {

QString InstanceLock::systemDisplayKey(const std::function<QString(const char*)>& environment) {
    Q_UNUSED(environment);
    // The lock's folder is the user's own; the user has one desktop.
    return QStringLiteral("desktop");
}

QString InstanceLock::defaultFolder() {
    return QDir::tempPath();
}

} // namespace vzp
