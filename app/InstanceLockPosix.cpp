// SPDX-License-Identifier: GPL-3.0-or-later
// The display on Linux: X11's DISPLAY without its screen number, else Wayland's; the lock in
// the user's runtime folder.
#include "InstanceLock.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vzp {

QString InstanceLock::systemDisplayKey(const std::function<QString(const char*)>& environment) {
    QString display = environment("DISPLAY");
    // ":0" and ":0.0" are one display: the screen number picks a screen of it.
    static const QRegularExpression screenNumber(QStringLiteral(R"((:\d+)\.\d+$)"));
    display.replace(screenNumber, QStringLiteral("\\1"));
    if (display.isEmpty())
        display = environment("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return {};
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    return display.replace(unsafe, QStringLiteral("_"));
}

QString InstanceLock::defaultFolder() {
    // XDG_RUNTIME_DIR, or a folder only the user can open that Qt makes in its place.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

} // namespace vzp
